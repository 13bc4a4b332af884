#pragma once
// The idle state: both panes drawn, " R E A D Y ", and one of three focus
// loops (source pane, target pane, main window) owning the keyboard. The
// decisions are pure functions; ScrollFiles runs them on the screen.
#include <string>
#include <string_view>

#include "panes/listings.h"
#include "screen/palette.h"

namespace platform {
class Console;
}

namespace panes {

// PaneToken: which pane loop follows the drawing.
inline constexpr std::string_view kSourceToken = "ScrollFiles";
inline constexpr std::string_view kTargetToken = "ScrollFiles2";

enum class Focus { SourcePane, TargetPane, CommandWindow };

struct PaneWindow {
    int First;
    int Last;
    bool operator==(const PaneWindow&) const = default;
};

// The drawing's clamp: never past the last entry. The lowered Last stays.
PaneWindow ClampWindow(PaneWindow window, int entries);

enum class ScrollKey { Up, Down };
// One key press: the window moves one row, between 1-9 at the top and
// N-8..N at the bottom, or stays. Apply ClampWindow afterwards (drawing).
PaneWindow ScrollPane(PaneWindow window, int entries, ScrollKey key);

// What one key does in a focus state.
struct FocusStep {
    enum class Kind { None, Focus, Scroll, ExitPrompt, Command };
    Kind kind = Kind::None;
    Focus focus = Focus::SourcePane;     // Kind::Focus: the new focus
    ScrollKey scroll = ScrollKey::Down;  // Kind::Scroll
    char command = 0;                    // Kind::Command: '1'..'9', '0'
    bool operator==(const FocusStep&) const = default;
};
// In a pane only the key text's last character counts (an extended key's
// scan code, so "P" scrolls like Down and "H" like Up); in the main window
// the whole text, lower-cased.
FocusStep StepForKey(Focus focus, std::string_view key);

// How the idle state is left: the exit question, or a command key.
struct Dispatch {
    bool exit_prompt = false;
    char command = 0;  // '1'..'9', '0' when not exit_prompt
};

// Draws and runs the focus loops until ESC or a command key in the main
// window. May lower the panes' Last counters (the clamp) and sets
// PaneToken on scrolling.
Dispatch ScrollFiles(platform::Console& console, const screen::Palette& palette, Listings& listings,
                     std::string& PaneToken);

}  // namespace panes
