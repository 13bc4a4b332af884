#pragma once
// The fixed layout of the main screen: a main window on the right (paths,
// fold fields, status box, key legend) and the source and target panes on
// the left. Every write goes through the console; frames go through
// FrameWindow. Rows and columns count from 1.
#include <string_view>

#include "screen/palette.h"

namespace platform {
class Console;
}

namespace screen {

// The four window frames with their titles; colours and cursor untouched.
void DrawFrame(platform::Console& console, const Palette& palette);
// The two pane frames alone, exactly as DrawFrame draws them; this blanks
// both panes.
void DrawPaneFrames(platform::Console& console, const Palette& palette);
// Labels, rules, empty fields, scroll columns and the key legend. Leaves
// FrameColor on 0 and the cursor at row 24, column 1.
void DrawStatic(platform::Console& console, const Palette& palette);
// The two paths between their markers, upper-cased and without trailing
// blanks. Leaves 7 on 0.
void ShowPaths(platform::Console& console, const Palette& palette, std::string_view SourceDir,
               std::string_view TargetDir);
// "  W A I T " in the status box. Leaves 23 on 0, cursor at row 24, column 1.
void ShowWait(platform::Console& console);
// Blanks columns 21-78 of rows 19-23. Leaves TextColor on 0.
void ClearMessageArea(platform::Console& console, const Palette& palette);

// The two credit texts of row 23: the first ends by column 66, the second
// (from column 67) by column 78.
inline constexpr std::string_view kCreditText1 = "Linux terminal edition";
inline constexpr std::string_view kCreditText2 = "(c) 2026";

// Bytes of code page 437 the layout uses.
namespace cp437 {
inline constexpr char kArrowUp = '\x18';
inline constexpr char kArrowDown = '\x19';
inline constexpr char kLightShade = '\xB0';
inline constexpr char kPathOpen = '\xAF';   // >>
inline constexpr char kPathClose = '\xAE';  // <<
inline constexpr char kRuleLeft = '\xC3';
inline constexpr char kRuleRight = '\xB4';
inline constexpr char kRuleFill = '\xC4';
}  // namespace cp437

}  // namespace screen
