#include "dos/drives/cp437.h"

#include <algorithm>
#include <utility>

namespace dos {

namespace {

constexpr std::array<char32_t, 256> MakeCp437Table() {
    // 1-31 and 127 are the glyphs the PC's character generator draws for
    // those bytes; 0 stays NUL (a blank cell on the screen).
    constexpr char32_t low[32] = {
        0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    };
    constexpr char32_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::array<char32_t, 256> table{};
    for (int i = 0; i < 32; ++i) table[i] = low[i];
    for (int i = 32; i < 127; ++i) table[i] = static_cast<char32_t>(i);
    table[127] = 0x2302;
    for (int i = 0; i < 128; ++i) table[128 + i] = high[i];
    return table;
}

using ReversePair = std::pair<char32_t, std::uint8_t>;

// Sorted by code point for a binary search. Besides the table itself, the
// ASCII control characters map to their own bytes (text with tabs and line
// ends survives a round trip), and a few look-alikes that keyboards and
// modern text produce map to the glyph DOS users typed for them.
constexpr auto MakeReverse() {
    constexpr std::pair<char32_t, std::uint8_t> extra[] = {
        {0x03B2, 0xE1},  // beta, drawn by the sharp s
        {0x03BC, 0xE6},  // micro sign's Greek twin
        {0x2126, 0xEA},  // ohm sign
        {0x2211, 0xE4},  // n-ary summation
        {0x2208, 0xEE},  // element of
        {0x2205, 0xED},  // empty set
    };
    constexpr std::size_t kCount = 256 + 32 + 1 + std::size(extra);
    std::array<ReversePair, kCount> pairs{};
    std::size_t n = 0;
    const auto table = MakeCp437Table();
    for (int i = 0; i < 256; ++i) pairs[n++] = {table[i], static_cast<std::uint8_t>(i)};
    for (int i = 0; i < 32; ++i) pairs[n++] = {static_cast<char32_t>(i), static_cast<std::uint8_t>(i)};
    pairs[n++] = {0x7F, 0x7F};
    for (const auto& e : extra) pairs[n++] = e;
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

constexpr auto kReverse = MakeReverse();

// Decodes one UTF-8 sequence at `pos`, advancing it; malformed input gives
// U+FFFD for one byte so that decoding always moves on.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

}  // namespace

const std::array<char32_t, 256> kCp437ToUnicode = MakeCp437Table();

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (const char c : cp437) AppendUtf8(out, kCp437ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string Cp437TextToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (const char c : cp437) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            out += c;
        else
            AppendUtf8(out, kCp437ToUnicode[b]);
    }
    return out;
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point) {
    const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), ReversePair{code_point, 0});
    if (it == kReverse.end() || it->first != code_point) return std::nullopt;
    return it->second;
}

std::string Utf8ToCp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // ASCII is itself in both (a listing is nearly all ASCII).
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            out += utf8[pos++];
            continue;
        }
        const auto byte = UnicodeToCp437(DecodeUtf8(utf8, pos));
        out += byte ? static_cast<char>(*byte) : '?';
    }
    return out;
}

std::u32string DecodeUtf8(std::string_view utf8) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < utf8.size()) out += DecodeUtf8(utf8, pos);
    return out;
}

}  // namespace dos
