// The prompts the commands ask with, on a headless console: which keys
// answer, which are ignored, where the texts land.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/video_memory.h"
#include "screen/palette.h"
#include "screen/prompts.h"
#include "screen/restart.h"

namespace screen {
namespace {

class Prompts : public ::testing::Test {
protected:
    // The tests draw into the video memory that platform::Video() hands out, so text left there by
    // an earlier test is cleared first.
    Prompts() { console_.ClearScreen(); }
    std::string At(int row, int column, int count) const {
        std::string cells;
        for (int c = column; c < column + count; ++c) {
            cells += static_cast<char>(platform::Video().CharAt(row, c));
        }
        return cells;
    }

    platform::HeadlessDisplay display_{true};
    platform::Console console_{platform::Video(), display_};
    Palette palette_ = ColourPalette();
};

// Each script puts keys that must be ignored before the one that decides: in the first, Esc,
// Enter, F3 and "x" are passed over and "a" answers. Capitals count as well, and "B" comes back as
// "b".
TEST_F(Prompts, PickSourceTargetTakesOnlyItsLetters) {
    const struct {
        std::string keys;    // key names
        std::string text;    // then typed
        std::string answer;  // "" when the choice escapes to Redraw
    } cases[] = {
        {"Esc Enter F3", "xa", "a"},
        {"Up", "B", "b"},
        {"Esc", "C", ""},
    };
    for (const auto& c : cases) {
        display_.QueueNames(c.keys);
        display_.QueueText(c.text);
        display_.ThrowWhenScriptEnds();
        try {
            EXPECT_EQ(PickSourceTarget(console_, palette_), c.answer) << c.keys;
        } catch (const Restart& restart) {
            // Only the case with an empty answer may leave by a restart.
            EXPECT_EQ(c.answer, "") << c.keys;
            EXPECT_EQ(restart.point, RestartPoint::Redraw);
        }
        // An empty queue shows that the last key decided, not one of the ignored ones before it.
        EXPECT_EQ(display_.KeysLeft(), 0u) << c.keys;
        EXPECT_EQ(At(22, 30, 40), "(a) SOURCE     (b) TARGET     (c) ESCAPE");
        // The colours are back to 7 on 0 whether the prompt returned or threw.
        EXPECT_EQ(console_.attr(), platform::MakeAttr(7, 0));
    }
}

TEST_F(Prompts, ConfirmEntryIgnoresEverythingButYesAndNo) {
    display_.QueueNames("Esc Enter F1 Space");
    display_.QueueText("Y");
    display_.ThrowWhenScriptEnds();
    // There is no return value: yes simply returns, and no throws Restart, as the second script
    // shows.
    ConfirmEntry(console_, palette_);
    EXPECT_EQ(At(23, 24, 16), "CORRECT ?  [y/n]");
    EXPECT_EQ(console_.row(), 24);
    display_.QueueText("qN");
    EXPECT_THROW(ConfirmEntry(console_, palette_), Restart);
}

TEST_F(Prompts, WaitAnyKeyFollowsTheOutputAndTakesAnyKey) {
    // The line written on row 5 leaves the cursor on row 6, which stays empty, so the prompt lands
    // on row 7.
    console_.MoveCursor(5, 1);
    console_.WriteLine("output");
    display_.QueueNames("Up");
    display_.ThrowWhenScriptEnds();
    WaitAnyKey(console_, palette_);
    // One empty row after the output's own line end, then the prompt.
    EXPECT_EQ(At(7, 25, 30), " Press any key to continue... ");
    EXPECT_EQ(platform::Video().AttrAt(7, 25), platform::MakeAttr(23, 0));
}

TEST_F(Prompts, EntryFieldDrawsItsFieldAndGivesTheLine) {
    display_.QueueText("  c:\\work  \r");
    display_.ThrowWhenScriptEnds();
    // The result loses the blanks at both ends, while the screen still shows them as typed.
    EXPECT_EQ(EntryField(console_, palette_, "Enter it:", 14), "c:\\work");
    EXPECT_EQ(At(21, 24, 9), "Enter it:");
    EXPECT_EQ(platform::Video().AttrAt(22, 24), platform::MakeAttr(0, 7));
    // A width of 14 from column 24 ends at 24 + 14 - 1 = 37, so 38 must keep another colour. The
    // typed text begins one cell inside, at 25.
    EXPECT_EQ(platform::Video().AttrAt(22, 37), platform::MakeAttr(0, 7));
    EXPECT_NE(platform::Video().AttrAt(22, 38), platform::MakeAttr(0, 7));
    EXPECT_EQ(At(22, 25, 11), "  c:\\work  ");
}

}  // namespace
}  // namespace screen
