#pragma once
// Code page 437, the character set of the DOS screen, keyboard and of
// archive member names without a declared encoding.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// Unicode code point of each CP437 byte; 1-31 are the graphic characters
// (smileys, arrows, ...), 127 is the house.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// Every byte by the table, as the screen shows it (a tab is a circle).
std::string Cp437ToUtf8(std::string_view cp437);
// For text rather than screen cells: the control characters 0-31 and 127
// (tab, line ends, ...) stay themselves; every other byte goes by the table.
std::string Cp437TextToUtf8(std::string_view cp437);
// Characters without a CP437 form, and malformed UTF-8, become '?'. The
// control characters (tab, line ends) stay themselves.
std::string Utf8ToCp437(std::string_view utf8);
std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point);
// Appends one code point to a UTF-8 string.
void AppendUtf8(std::string& out, char32_t code_point);
// Code points of a UTF-8 text; each malformed byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);

}  // namespace dos
