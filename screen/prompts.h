#pragma once
// The four ways a command asks the user something, all in the message area
// (rows 19-23 of the main window). Answers are compared after lower-casing
// the whole key text, so an extended key (NUL and a scan code) never equals
// a one-letter answer. The two ways out that abandon a command ("n" at
// ConfirmEntry, "c" at PickSourceTarget) enter the Redraw restart point.
#include <string>
#include <string_view>

#include "screen/palette.h"

namespace platform {
class Console;
}

namespace screen {

// The prompt at row 21, column 24, a field of `width` blanks in 0 on 7 at
// row 22, column 24, and the line typed from column 25 (possibly empty).
// The caller has cleared the message area. Leaves 0 on 7. At most
// `max_length` characters are taken; by default as many as fit before the
// main window's right frame, so typing never runs into the frame or the
// next row.
inline constexpr std::size_t kRoomInEntryRow = 78 - 25 + 1;
std::string EntryField(platform::Console& console, const Palette& palette, std::string_view prompt, int width,
                       std::size_t max_length = kRoomInEntryRow);

// "CORRECT ?" "[y/n]" on row 23. Returns on "y"; "n" enters Redraw.
void ConfirmEntry(platform::Console& console, const Palette& palette);

// "(a) SOURCE     (b) TARGET     (c) ESCAPE". Gives "a" or "b"; "c" enters
// Redraw. Leaves 7 on 0.
std::string PickSourceTarget(platform::Console& console, const Palette& palette);

// " Press any key to continue... " below whatever the last command line
// wrote; returns after any key, an extended one included. Where output
// scrolled off the top since the screen was cleared, PgUp, PgDn, Up, Down,
// Home and End page through it instead, and the key that ends the wait
// finds the screen as it was.
void WaitAnyKey(platform::Console& console, const Palette& palette);

// Polls until a key comes and gives its text (never empty).
std::string WaitForKey(platform::Console& console);

}  // namespace screen
