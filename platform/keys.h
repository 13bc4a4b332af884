#pragma once
// The DOS keys by name: scan codes of the extended keys and the control
// characters the console and the prompts look for.
#include <optional>
#include <string_view>

#include "platform/display.h"

namespace platform {

namespace scan {
constexpr int kF1 = 59;  // F1-F10 are 59-68
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kPgUp = 73;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kPgDn = 81;
constexpr int kIns = 82;
constexpr int kDel = 83;
constexpr int kF11 = 133;
constexpr int kF12 = 134;
// No PC key gives these two: a PC's Shift+PgUp is PgUp. A terminal tells
// them apart, and the interpreter's session keeps them for paging back
// through what scrolled off, as terminals do.
constexpr int kShiftPgUp = 0xF0;
constexpr int kShiftPgDn = 0xF1;
}  // namespace scan

constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kEnter = 13;
constexpr char kEscape = 27;

inline Key CharKey(char ch) { return Key{std::string(1, ch)}; }
inline Key ExtendedKey(int scan_code) { return Key{std::string{'\0', static_cast<char>(scan_code)}}; }
inline Key FunctionKey(int n) { return ExtendedKey(scan::kF1 + n - 1); }

// "F1".."F10", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn",
// "Ins", "Del", "Enter", "Esc", "Tab", "Backspace", "Space" (any case).
std::optional<Key> KeyByName(std::string_view name);

}  // namespace platform
