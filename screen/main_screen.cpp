/*
 * Paints the main screen in layers over one shared video memory: FrameWindow stores the frames,
 * then labels, fields, paths and status text go over them through the console. DrawFrame has to
 * come first because it blanks the interiors, and DrawStatic has to precede ShowPaths, whose two
 * path rows it empties. Console colours last from one write to the next, so the functions that
 * write text set their own, while the small helpers write in whatever colours their caller left.
 */
#include "screen/main_screen.h"

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "screen/frame_window.h"
#include "screen/text.h"

namespace screen {
namespace {

// Every window of the main screen: frame style 4 (single sides, double top
// and bottom), no effects, background 0, page 0, in FrameColor.
// FrameWindow stores into platform::Video(), the memory the console writes.
void MainScreenWindow(const Palette& palette, int left, int top, int right, int bottom, const std::string& title) {
    const std::int16_t l = static_cast<std::int16_t>(left);
    const std::int16_t t = static_cast<std::int16_t>(top);
    const std::int16_t r = static_cast<std::int16_t>(right);
    const std::int16_t b = static_cast<std::int16_t>(bottom);
    const std::int16_t style = 4;
    const std::int16_t effects = 0;
    const std::int16_t foreground = static_cast<std::int16_t>(palette.FrameColor);
    const std::int16_t background = 0;
    const std::int16_t page = 0;
    FrameWindow(l, t, r, b, title, style, effects, foreground, background, page);
}

void TextAt(platform::Console& console, int row, int column, std::string_view text) {
    console.MoveCursor(row, column);
    console.WriteText(text);
}

void LineAt(platform::Console& console, int row, int column, std::string_view text) {
    console.MoveCursor(row, column);
    console.WriteLine(text);
}

// Joins the rule to the main window's frame: the end pieces replace the side cells at columns 19
// and 79, and the 59 fill codes span the interior, columns 20-78.
void Rule(platform::Console& console, int row) {
    console.MoveCursor(row, 19);
    console.WriteText(std::string(1, cp437::kRuleLeft));
    console.WriteText(std::string(59, cp437::kRuleFill));
    console.WriteLine(std::string(1, cp437::kRuleRight));
}

void EmptyField(platform::Console& console, int row, int column) {
    console.MoveCursor(row, column);
    console.WriteSpaces(14);
}

// The right side of a pane frame becomes an arrow up, seven shaded cells
// and an arrow down; the frame's corners stay.
void ScrollColumn(platform::Console& console, int top_row) {
    // Column 17 is the pane's right side, one past interior column 16. With top_row 3 the arrows
    // land on rows 3 and 11 and the shading on 4-10, which leaves the corners on rows 2 and 12.
    LineAt(console, top_row, 17, std::string(1, cp437::kArrowUp));
    for (int row = top_row + 1; row <= top_row + 7; ++row) {
        LineAt(console, row, 17, std::string(1, cp437::kLightShade));
    }
    LineAt(console, top_row + 8, 17, std::string(1, cp437::kArrowDown));
}

// Places the markers to suit the trimmed path, leaving one blank on each side of the text PathText
// adds at column 25. Six characters put the opening marker at 23, the text at 25-30 and the
// closing marker at 32. The 52 blanks first clear columns 23-74, enough to remove the closing
// marker of an earlier path of up to 48 characters.
void PathField(platform::Console& console, int row, std::string_view path) {
    const std::string bare = TrimTrailingBlanks(path);
    console.MoveCursor(row, 23);
    console.WriteSpaces(52);
    console.MoveCursor(row, 23);
    console.WriteText(std::string(1, cp437::kPathOpen));
    console.WriteSpaces(static_cast<int>(bare.size()) + 2);
    console.WriteLine(std::string(1, cp437::kPathClose));
}

void PathText(platform::Console& console, int row, std::string_view path) {
    console.MoveCursor(row, 25);
    console.WriteLine(UpperCase(TrimTrailingBlanks(path)));
}

}  // namespace

void DrawFrame(platform::Console& console, const Palette& palette) {
    MainScreenWindow(palette, 20, 3, 78, 23, "Zel-Kor 3.0");
    DrawPaneFrames(console, palette);
    // The status box must follow the main window, whose cleared interior would wipe out the box's
    // frame on rows 13-15.
    MainScreenWindow(palette, 24, 14, 34, 14, "");
}

// Redrawing the panes also restores their plain right sides at column 17, so the scroll columns
// are gone until DrawStatic runs again.
void DrawPaneFrames(platform::Console&, const Palette& palette) {
    MainScreenWindow(palette, 3, 3, 16, 11, "Source");
    MainScreenWindow(palette, 3, 15, 16, 23, "Target");
}

void DrawStatic(platform::Console& console, const Palette& palette) {
    const std::string markers = {cp437::kPathOpen, ' ', cp437::kPathClose};

    console.SetColors(palette.FrameColor, 0);
    Rule(console, 7);
    Rule(console, 18);
    LineAt(console, 3, 23, "Source Path:");
    console.MoveCursor(4, 24);
    console.WriteSpaces(54);
    LineAt(console, 4, 23, markers);
    LineAt(console, 5, 23, "Target Path:");
    console.MoveCursor(6, 24);
    console.WriteSpaces(54);
    LineAt(console, 6, 23, markers);

    console.SetColors(palette.AccentColor, 0);
    ScrollColumn(console, 3);
    ScrollColumn(console, 15);

    console.SetColors(palette.FrameColor, 0);
    LineAt(console, 9, 23, "Archive:");
    console.SetColors(0, 7);
    EmptyField(console, 10, 23);
    console.SetColors(palette.FrameColor, 0);
    LineAt(console, 9, 42, "Files: ");
    console.SetColors(0, 7);
    for (int row : {10, 12, 14, 16}) {
        EmptyField(console, row, 42);
        EmptyField(console, row, 62);
    }

    console.SetColors(palette.TextColor, 0);
    LineAt(console, 19, 30, "Select a function from the list below...");
    TextAt(console, 20, 22, "F1=");
    // The label's five characters fill columns 25-29 and two blanks follow, so F2= lands on column
    // 32, where kKeyNames expects it. A label of another length would shift the rest of this row.
    console.WriteText(palette.PaletteLabel);
    console.WriteLine("  F2=SETUP    F3=VIEW    F4=CNVRT    F5=FOLD");
    LineAt(console, 21, 22, "F6=DOS    F7=DIR      F8=SWAP    F9=TYPE     F10=UNFOLD");
    LineAt(console, 22, 26, "TOGGLE ACTIVE WINDOW");
    LineAt(console, 22, 53, "SOURCE/TARGET");
    LineAt(console, 22, 71, "EXIT");

    // The key names again over the legend's own copy, so each name shows in
    // FrameColor and its meaning in TextColor.
    struct KeyName {
        int row;
        int column;
        std::string_view name;
    };
    static constexpr KeyName kKeyNames[] = {
        {20, 22, "F1="},  {20, 32, "F2="},    {20, 44, "F3="},  {20, 55, "F4="}, {20, 67, "F5="},
        {21, 22, "F6="},  {21, 32, "F7="},    {21, 44, "F8="},  {21, 55, "F9="}, {21, 67, "F10="},
        {22, 22, "TAB="}, {22, 47, "SPACE="}, {22, 67, "ESC="},
    };
    console.SetColors(palette.FrameColor, 0);
    // Row 22 differs from the two above: its legend text has gaps where TAB=, SPACE= and ESC= are
    // first written here.
    for (const KeyName& key : kKeyNames) LineAt(console, key.row, key.column, key.name);

    LineAt(console, 23, 22, kCreditText1);
    LineAt(console, 23, 67, kCreditText2);
}

void ShowPaths(platform::Console& console, const Palette& palette, std::string_view SourceDir,
               std::string_view TargetDir) {
    console.SetColors(palette.FrameColor, 0);
    PathField(console, 4, SourceDir);
    console.SetColors(7, 0);
    PathText(console, 4, SourceDir);
    console.SetColors(palette.FrameColor, 0);
    PathField(console, 6, TargetDir);
    console.SetColors(7, 0);
    PathText(console, 6, TargetDir);
}

void ShowWait(platform::Console& console) {
    console.SetColors(23, 0);
    LineAt(console, 14, 24, "  W A I T ");
    // WriteLine has moved the cursor to the row below the text, on the box's frame; this parks it
    // outside the main window.
    console.MoveCursor(24, 1);
}

void ClearMessageArea(platform::Console& console, const Palette& palette) {
    console.SetColors(palette.TextColor, 0);
    for (int row = 19; row <= 23; ++row) {
        console.MoveCursor(row, 21);
        console.WriteSpaces(58);
    }
}

}  // namespace screen
