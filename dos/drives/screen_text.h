#pragma once
// Text from files and archive members on its way to a terminal. A DOS
// screen without ANSI.SYS drew every byte as a glyph except the few the
// console acted on (tab, carriage return, line feed, backspace, bell); a
// terminal acts on every control character, so ESC and the others in a
// member would reach it as commands (a new window title, the clipboard).
// Here they are drawn as the DOS screen drew them.
#include <string>
#include <string_view>

namespace dos {

// Code page 437 text as UTF-8 for the terminal: the bytes from 80h by the
// code page, the control characters other than those five as their glyphs,
// NUL as a blank.
std::string Cp437ForScreen(std::string_view cp437);
// UTF-8 text for the terminal: only the control characters are replaced,
// the same way.
std::string Utf8ForScreen(std::string_view utf8);

}  // namespace dos
