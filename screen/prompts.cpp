/*
 * Asks the user for a line, a yes or no, a choice or just a key, by writing to fixed screen rows
 * and then polling the console. EntryField and ConfirmEntry share the message area: the entry
 * occupies rows 21-22 and the confirmation goes on row 23, so the typed text stays visible while
 * it is confirmed.
 */
#include "screen/prompts.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/scrollback_view.h"
#include "screen/main_screen.h"
#include "screen/restart.h"
#include "screen/text.h"

namespace screen {

std::string WaitForKey(platform::Console& console) {
    for (;;) {
        std::string key = console.PollKey();
        if (!key.empty()) return key;
    }
}

std::string EntryField(platform::Console& console, const Palette& palette, std::string_view prompt, int width,
                       std::size_t max_length) {
    console.SetColors(palette.TextColor, 0);
    console.MoveCursor(21, 24);
    console.WriteLine(prompt);
    console.SetColors(0, 7);
    console.MoveCursor(22, 24);
    console.WriteSpaces(width);
    console.MoveCursor(22, 25);
    // The smaller limit wins: a max_length of 8 allows 8 characters, 100 is cut to 54. The painted
    // width sets no limit, and typing starts one cell inside it.
    return console.EnterLine(std::min(max_length, kRoomInEntryRow));
}

void ConfirmEntry(platform::Console& console, const Palette& palette) {
    console.SetColors(palette.TextColor, 0);
    console.MoveCursor(23, 24);
    console.WriteLine("CORRECT ?");
    console.SetColors(23, 0);
    console.MoveCursor(23, 35);
    console.WriteLine("[y/n]");
    console.SetColors(palette.TextColor, 0);
    // An empty poll or any other key matches neither letter and simply polls again.
    for (;;) {
        const std::string answer = LowerCase(console.PollKey());
        if (answer == "y") return;
        if (answer == "n") EnterRestart(RestartPoint::Redraw);
    }
}

std::string PickSourceTarget(platform::Console& console, const Palette& palette) {
    ClearMessageArea(console, palette);
    console.MoveCursor(22, 30);
    console.WriteLine("(a) SOURCE     (b) TARGET     (c) ESCAPE");
    console.SetColors(7, 0);
    for (;;) {
        const std::string answer = LowerCase(console.PollKey());
        if (answer == "a" || answer == "b") return answer;
        if (answer == "c") EnterRestart(RestartPoint::Redraw);
    }
}

void WaitAnyKey(platform::Console& console, const Palette& palette) {
    console.SetColors(23, 0);
    console.WriteLine();
    console.MoveCursor(25);
    console.WriteLine(" Press any key to continue... ");
    console.SetColors(palette.TextColor, 0);
    // What scrolled off the top can be paged back to; any other key goes
    // on as before. With nothing scrolled off, every key is any key.
    platform::ScrollbackView view(console);
    for (;;) {
        const std::string key = WaitForKey(console);
        const platform::ScrollKey scroll = platform::WaitScrollKey(platform::Key{key});
        // A paging key also ends the wait when nothing has scrolled off; otherwise it moves the
        // view and the loop waits for another key.
        if (scroll == platform::ScrollKey::None || !view.Available()) return;
        view.Scroll(scroll);
    }
}

}  // namespace screen
