/*
 * Rewrites text for a terminal, byte by byte. Both functions pass bytes below 20h to
 * AppendControl, which keeps five, blanks NUL and draws the rest, so ESC (1Bh) becomes a left
 * arrow. From 80h up, code page bytes are converted while UTF-8 goes through unchanged.
 */
#include "dos/drives/screen_text.h"

#include "dos/drives/cp437.h"

namespace dos {
namespace {

bool ConsoleActsOn(unsigned char byte) {
    return byte == '\t' || byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a';
}

void AppendControl(std::string& out, unsigned char byte) {
    if (ConsoleActsOn(byte)) {
        out += static_cast<char>(byte);
    } else if (byte == 0) {
        out += ' ';
    } else {
        AppendUtf8(out, kCp437ToUnicode[byte]);
    }
}

}  // namespace

std::string Cp437ForScreen(std::string_view cp437) {
    std::string out;
    // Bytes from 80h take two or three bytes in UTF-8; the extra eighth is only a head start, and
    // the string grows further if needed.
    out.reserve(cp437.size() + cp437.size() / 8);
    for (const char c : cp437) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            AppendControl(out, byte);
        else if (byte < 0x80)
            out += c;
        else
            AppendUtf8(out, kCp437ToUnicode[byte]);
    }
    return out;
}

std::string Utf8ForScreen(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // A control byte never stands inside a UTF-8 sequence, so bytes will do.
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            AppendControl(out, byte);
        else
            out += c;
    }
    return out;
}

}  // namespace dos
