/*
 * Supplies the starting palettes and switches between palettes in place; TextColor alone (14 or 7)
 * decides which way TogglePalette goes.
 */
#include "screen/palette.h"

namespace screen {

Palette ColourPalette() { return {14, 12, 4, 14, 12, "MONO "}; }

Palette MonochromePalette() { return {7, 15, 15, 15, 7, "COLOR"}; }

void TogglePalette(Palette& palette) {
    if (palette.TextColor == 14) {
        palette = {7, 15, 7, 15, 7, "COLOR"};
    } else if (palette.TextColor == 7) {
        palette = ColourPalette();
    }
}

}  // namespace screen
