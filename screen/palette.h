#pragma once
// The five colour roles of the main screen and the label that names the
// palette F1 switches to. Colours are console foregrounds (0-15, +16 blinks).
#include <string>

namespace screen {

struct Palette {
    int TextColor = 0;
    int AccentColor = 0;
    int FrameColor = 0;
    int ActiveTitleColor = 0;
    int BannerColor = 0;
    std::string PaletteLabel;  // always 5 characters, so the legend never shifts

    bool operator==(const Palette&) const = default;
};

// What the program starts with on each kind of adapter.
Palette ColourPalette();
Palette MonochromePalette();

// F1: colour to the monochrome palette F1 sets (frames 7, not the start's
// 15), and back. A palette whose TextColor is neither 14 nor 7 is left alone.
void TogglePalette(Palette& palette);

}  // namespace screen
