#include "platform/glyphs.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>

#include "dos/drives/cp437.h"

namespace platform {

namespace {

// The VT100 line-drawing character with the shape of each box-drawing
// character of code page 437 (B3h-DAh); the VT100 has single lines only,
// so a double or mixed line takes the single one of the same shape.
char LineDrawingShape(std::uint8_t ch) {
    switch (ch) {
        // clang-format off
        case 0xC4: case 0xCD: return 'q';                         // ─ ═
        case 0xB3: case 0xBA: return 'x';                         // │ ║
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';   // ┌ ╔ ╒ ╓
        case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';   // ┐ ╗ ╕ ╖
        case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';   // └ ╚ ╘ ╙
        case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';   // ┘ ╝ ╛ ╜
        case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';   // ├ ╠ ╞ ╟
        case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';   // ┤ ╣ ╡ ╢
        case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';   // ┬ ╦ ╤ ╥
        case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';   // ┴ ╩ ╧ ╨
        case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';   // ┼ ╬ ╪ ╫
        // clang-format on
        default: return 0;
    }
}

// Other glyphs the line-drawing set has, used where the locale has none.
char LineDrawingLookAlike(std::uint8_t ch) {
    switch (ch) {
        case 0xB0:
        case 0xB1:
        case 0xB2: return 'a';  // shades: the checker board
        case 0xDB: return '0';  // full block
        case 0x04: return '`';  // diamond
        case 0xF8: return 'f';  // degree
        case 0xF1: return 'g';  // plus-minus
        case 0xF3: return 'y';  // less or equal
        case 0xF2: return 'z';  // greater or equal
        case 0xE3: return '{';  // pi
        case 0x9C: return '}';  // pound
        case 0xF9:
        case 0xFA:
        case 0x07: return '~';  // bullet
        case 0x18: return '-';  // arrows
        case 0x19: return '.';
        case 0x1A: return '+';
        case 0x1B: return ',';
        default: return 0;
    }
}

// The nearest ASCII character of each byte outside 20h-7Eh: 00h-1Fh, then
// 7Fh-FFh.
constexpr std::string_view kAsciiLow = " oOv***.#o#mfdd*><|!PS_|^v><L-^v";
constexpr std::string_view kAsciiHigh =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";
static_assert(kAsciiLow.size() == 0x20 && kAsciiHigh.size() == 0x81);

char NearestAscii(std::uint8_t ch) {
    if (ch < 0x20) return kAsciiLow[ch];
    if (ch >= 0x7F) return kAsciiHigh[ch - 0x7F];
    return static_cast<char>(ch);
}

std::string Normalised(std::string_view codeset) {
    std::string name;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// One code point in the locale's character set; empty when it has none.
class LocaleEncoder {
public:
    explicit LocaleEncoder(std::string_view codeset) : cd_(iconv_open(std::string(codeset).c_str(), "UTF-32LE")) {}
    ~LocaleEncoder() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    LocaleEncoder(const LocaleEncoder&) = delete;
    LocaleEncoder& operator=(const LocaleEncoder&) = delete;

    std::string Encode(char32_t code_point) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return {};
        char in[4] = {static_cast<char>(code_point & 0xFF), static_cast<char>((code_point >> 8) & 0xFF),
                      static_cast<char>((code_point >> 16) & 0xFF), static_cast<char>(code_point >> 24)};
        char out[16];
        char* in_at = in;
        char* out_at = out;
        std::size_t in_left = sizeof in, out_left = sizeof out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
        std::size_t result = iconv(cd_, &in_at, &in_left, &out_at, &out_left);
        // Back to the initial shift state, so each glyph stands alone.
        if (result != static_cast<std::size_t>(-1) &&
            iconv(cd_, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1) && in_left == 0 &&
            result == 0) {
            return std::string(out, static_cast<std::size_t>(out_at - out));
        }
        return {};
    }

private:
    iconv_t cd_;
};

}  // namespace

bool IsUtf8Codeset(std::string_view codeset) { return Normalised(codeset) == "UTF8"; }

const Glyphs& Utf8Glyphs() {
    static const Glyphs glyphs = [] {
        Glyphs g;
        for (int ch = 0; ch < 256; ++ch) {
            dos::AppendUtf8(g.bytes[ch], ch == 0 ? U' ' : dos::kCp437ToUnicode[ch]);
        }
        return g;
    }();
    return glyphs;
}

std::shared_ptr<const Glyphs> GlyphsFor(std::string_view codeset, std::string_view acsc, std::string_view smacs,
                                        std::string_view rmacs) {
    if (IsUtf8Codeset(codeset)) return std::make_shared<const Glyphs>(Utf8Glyphs());
    auto glyphs = std::make_shared<Glyphs>();
    // acsc pairs a VT100 character with the one this terminal draws it by.
    std::array<char, 128> terminal_char{};
    if (!smacs.empty() && !rmacs.empty()) {
        for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
            const auto vt100 = static_cast<unsigned char>(acsc[i]);
            const auto drawn = static_cast<unsigned char>(acsc[i + 1]);
            if (vt100 < 128 && drawn > 0x20 && drawn < 0x7F) terminal_char[vt100] = static_cast<char>(drawn);
        }
        glyphs->enter_line_drawing = smacs;
        glyphs->leave_line_drawing = rmacs;
    }
    const auto line_drawing = [&](char vt100) {
        return vt100 != 0 ? terminal_char[static_cast<unsigned char>(vt100)] : 0;
    };
    LocaleEncoder encoder(codeset);
    for (int i = 0; i < 256; ++i) {
        const auto ch = static_cast<std::uint8_t>(i);
        std::string& bytes = glyphs->bytes[i];
        if (ch >= 0x20 && ch < 0x7F) {
            bytes.assign(1, static_cast<char>(ch));
            continue;
        }
        if (ch == 0) {
            bytes = " ";
            continue;
        }
        if (char drawn = line_drawing(LineDrawingShape(ch))) {
            bytes.assign(1, drawn);
            glyphs->line_drawing[i] = true;
            continue;
        }
        bytes = encoder.Encode(dos::kCp437ToUnicode[ch]);
        // A control character is never a glyph, whatever the encoder says.
        if (bytes.size() == 1 && (static_cast<unsigned char>(bytes[0]) < 0x20 || bytes[0] == 0x7F)) bytes.clear();
        if (!bytes.empty()) continue;
        if (char drawn = line_drawing(LineDrawingLookAlike(ch))) {
            bytes.assign(1, drawn);
            glyphs->line_drawing[i] = true;
            continue;
        }
        bytes.assign(1, NearestAscii(ch));
    }
    return glyphs;
}

std::optional<std::array<std::uint8_t, 128>> EightBitKeysFor(std::string_view codeset) {
    if (IsUtf8Codeset(codeset)) return std::nullopt;
    iconv_t cd = iconv_open("UTF-32LE", std::string(codeset).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::array<std::uint8_t, 128> keys{};
    bool any = false;
    for (int i = 0; i < 128; ++i) {
        char in = static_cast<char>(0x80 + i);
        unsigned char out[8];
        char* in_at = &in;
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        keys[i] = '?';
        if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
            if (errno == EINVAL) {  // the first byte of a longer character
                iconv_close(cd);
                return std::nullopt;
            }
            continue;
        }
        if (out_at - reinterpret_cast<char*>(out) != 4) continue;
        const char32_t code_point = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
        any = true;
        // Only characters: a C1 control is no key.
        if (code_point >= 0xA0) keys[i] = dos::UnicodeToCp437(code_point).value_or('?');
    }
    iconv_close(cd);
    if (!any) return std::nullopt;  // ASCII: bytes from 80h are no characters at all
    return keys;
}

std::string LocaleCodeset() {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) {
        // A locale that is not installed: what the C library would fall back to.
        return "ANSI_X3.4-1968";
    }
    std::string codeset = nl_langinfo_l(CODESET, user);
    freelocale(user);
    return codeset;
}

}  // namespace platform
