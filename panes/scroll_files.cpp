/*
 * Draws both panes and runs the keyboard loop until the user asks to exit or picks a command. Each
 * key goes from the console through StepForKey, which decides without touching the screen, and
 * ScrollFiles carries out the step. A scroll passes the pane's window through ScrollPane and
 * redraws, and DrawPane clamps it. That order matters, because ScrollPane may return a Last beyond
 * the entries.
 */
#include "panes/scroll_files.h"

#include "platform/console.h"
#include "screen/text.h"

namespace panes {
namespace {

void DrawPane(platform::Console& console, PaneList& pane, int top_row) {
    console.MoveCursor(top_row, 4);
    // Only Last is written back, since the clamp leaves First alone. An empty pane gets Last 0, so
    // the loop below draws nothing.
    const PaneWindow window = ClampWindow({pane.First, pane.Last}, pane.Entries());
    pane.Last = window.Last;
    // No row is blanked first: entries are 12 characters (name, blank,
    // extension) and the pane frames were drawn blank on this pass.
    for (int i = pane.First; i <= pane.Last; ++i) {
        // WriteLine leaves the cursor in column 1 of the next row, so each entry has to set its
        // column again.
        console.MoveCursor(4);
        console.WriteLine(std::string_view(pane.Files[static_cast<std::size_t>(i)]).substr(0, 12));
    }
}

void Draw(platform::Console& console, const screen::Palette& palette, Listings& listings) {
    console.SetColors(7, 0);
    DrawPane(console, listings.Source, 3);
    DrawPane(console, listings.Target, 15);
    console.SetColors(palette.AccentColor, 0);
    console.MoveCursor(14, 24);
    console.WriteLine(" R E A D Y ");
}

void WriteTitles(platform::Console& console, const screen::Palette& palette, Focus focus) {
    struct Colours {
        int source, banner, target, left;
    };
    const Colours c =
        focus == Focus::SourcePane
            ? Colours{palette.ActiveTitleColor, palette.BannerColor, palette.FrameColor, palette.TextColor}
        : focus == Focus::TargetPane
            ? Colours{palette.FrameColor, palette.BannerColor, palette.ActiveTitleColor, palette.TextColor}
            : Colours{palette.FrameColor, palette.ActiveTitleColor, palette.FrameColor, palette.FrameColor};
    console.SetColors(c.source, 0);
    console.MoveCursor(2, 4);
    console.WriteText("Source");
    console.SetColors(c.banner, 0);
    console.MoveCursor(2, 21);
    console.WriteText("Zel-Kor 3.0");
    console.SetColors(c.target, 0);
    console.MoveCursor(14, 4);
    console.WriteText("Target");
    // Sets the colour that later output inherits: the text colour in a pane, the frame colour in
    // the main window.
    console.SetColors(c.left, 0);
}

}  // namespace

PaneWindow ClampWindow(PaneWindow window, int entries) {
    if (entries < window.Last) window.Last = entries;
    return window;
}

PaneWindow ScrollPane(PaneWindow window, int entries, ScrollKey key) {
    if (key == ScrollKey::Down) {
        // At the end the window stays: with 10 entries, 2..10 has Last equal to the count. At 1..9
        // it moves to 2..10.
        if (entries <= window.Last) {
            window.Last = entries;
        } else {
            ++window.First;
            ++window.Last;
        }
    } else if (window.Last <= 9) {
        // Restores a full first window even for a short pane; 5 entries give 1..9 here, and the
        // next drawing lowers Last to 5.
        window = {1, 9};
    } else if (window.First > 1) {
        --window.First;
        --window.Last;
    }
    return window;
}

FocusStep StepForKey(Focus focus, std::string_view key) {
    using Kind = FocusStep::Kind;
    // PollKey returns an empty text when no key came in time. This also guards key.back() below,
    // which needs at least one character.
    if (key.empty()) return {};
    if (focus == Focus::CommandWindow) {
        const std::string text = screen::LowerCase(key);
        if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
            return {Kind::Command, focus, ScrollKey::Down, text[0]};
        }
        if (text == "\x1b") return {Kind::ExitPrompt};
        if (text == "\t") return {Kind::Focus, Focus::SourcePane};
        return {};
    }
    switch (key.back()) {
        case 27: return {Kind::ExitPrompt};
        case ' ': return {Kind::Focus, focus == Focus::SourcePane ? Focus::TargetPane : Focus::SourcePane};
        case '\t': return {Kind::Focus, Focus::CommandWindow};
        case 80: return {Kind::Scroll, focus, ScrollKey::Down};
        case 72: return {Kind::Scroll, focus, ScrollKey::Up};
        default: return {};
    }
}

Dispatch ScrollFiles(platform::Console& console, const screen::Palette& palette, Listings& listings,
                     std::string& PaneToken) {
    for (;;) {
        Draw(console, palette, listings);
        // A scroll stores the focused pane in PaneToken before the redraw, so the same pane has
        // the keyboard again afterwards. Any text other than kTargetToken selects the source pane.
        Focus focus = PaneToken == kTargetToken ? Focus::TargetPane : Focus::SourcePane;
        for (bool redraw = false; !redraw;) {
            WriteTitles(console, palette, focus);
            const FocusStep step = StepForKey(focus, console.PollKey());
            switch (step.kind) {
                case FocusStep::Kind::None: break;
                // Changes only the local focus; PaneToken keeps its value until a scroll, so
                // leaving now and coming back starts in the pane it names.
                case FocusStep::Kind::Focus: focus = step.focus; break;
                case FocusStep::Kind::Scroll: {
                    PaneList& pane = focus == Focus::TargetPane ? listings.Target : listings.Source;
                    const PaneWindow window = ScrollPane({pane.First, pane.Last}, pane.Entries(), step.scroll);
                    pane.First = window.First;
                    pane.Last = window.Last;
                    PaneToken = focus == Focus::TargetPane ? kTargetToken : kSourceToken;
                    // The break below leaves only the switch; this flag ends the key loop so that
                    // the outer loop draws the moved window.
                    redraw = true;
                    break;
                }
                case FocusStep::Kind::ExitPrompt: return {true, 0};
                case FocusStep::Kind::Command: return {false, step.command};
            }
        }
    }
}

}  // namespace panes
