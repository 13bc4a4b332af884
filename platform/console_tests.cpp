/*
 * Drives a Console over a VideoMemory and a HeadlessDisplay and checks the cells, the cursor and
 * the lines it returns. Keys are queued before the call that reads them, or by the callback the
 * display runs when its script is empty; the fixture's callback throws, so a call wanting more
 * keys ends the test instead of polling on. Rows and columns count from 1 as in the console, while
 * offsets into a row's text or the video segment count from 0. Cursor, colours and key texts carry
 * over between the steps of one test, but each test gets a new fixture.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_display.h"
#include "platform/keys.h"
#include "platform/video_memory.h"

namespace platform {
namespace {

// Text of one screen row, trailing blanks kept.
std::string RowText(const VideoMemory& video, int row) {
    // Column c lands at index c - 1, so substr(77) on the result begins at column 78.
    std::string text;
    for (int column = 1; column <= kColumns; ++column) text += static_cast<char>(video.CharAt(row, column));
    return text;
}

std::string Trimmed(std::string text) {
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased and the row compares equal to "". Leading blanks stay, which keeps indexes in step
    // with columns.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Keys in a readable script: plain characters, and {Name} for a named key.
void QueueScript(HeadlessDisplay& display, std::string_view script) {
    // A '{' must have its '}' later in the script, and so cannot itself be queued as a character.
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '{') {
            std::size_t close = script.find('}', i);
            display.QueueNames(script.substr(i + 1, close - i - 1));
            // The loop's own increment steps over the brace: in "{F3}a" close is 3, the name is
            // the two characters from index 1, and the next key read is index 4.
            i = close;
        } else {
            display.QueueKey(CharKey(script[i]));
        }
    }
}

struct ConsoleTest : ::testing::Test {
    VideoMemory video;
    HeadlessDisplay display;
    // Must stay below video and display: members are built in the order declared, and the console
    // keeps references to both.
    Console console{video, display};
    ConsoleTest() {
        // EnterLine keeps reading until a line is taken, so a script that is too short would
        // otherwise never end.
        display.ThrowWhenScriptEnds();
        console.ClearScreen();
    }
};

TEST_F(ConsoleTest, ClearScreenBlanksInCurrentColoursAndHomes) {
    console.MoveCursor(10, 10);
    console.SetColors(14, 1);
    console.ClearScreen();
    EXPECT_EQ(console.row(), 1);
    EXPECT_EQ(console.column(), 1);
    for (int row : {1, 13, 25}) {
        EXPECT_EQ(video.CharAt(row, 80), ' ');
        // Background in the high four bits, foreground in the low: 1 * 16 + 14 = 0x1E.
        EXPECT_EQ(video.AttrAt(row, 80), 0x1E);
    }
}

TEST_F(ConsoleTest, TextRunsOnIntoTheNextRow) {
    // Columns 78 to 80 take "abc"; "de" then fills columns 1 and 2 of row 4, which leaves the
    // cursor at column 3.
    console.MoveCursor(3, 78);
    console.SetColors(2, 0);
    console.WriteText("abcde");
    EXPECT_EQ(RowText(video, 3).substr(77), "abc");
    EXPECT_EQ(Trimmed(RowText(video, 4)), "de");
    EXPECT_EQ(video.AttrAt(4, 1), 0x02);
    EXPECT_EQ(console.row(), 4);
    EXPECT_EQ(console.column(), 3);
    console.MoveCursor(40);
    EXPECT_EQ(console.row(), 4);
    EXPECT_EQ(console.column(), 40);
}

TEST_F(ConsoleTest, LineEndOnRow25ScrollsTheWholeScreen) {
    console.MoveCursor(1, 1);
    console.WriteText("top");
    console.MoveCursor(24, 1);
    console.WriteLine("row 24");  // no scroll: the cursor goes to row 25
    EXPECT_EQ(Trimmed(RowText(video, 1)), "top");
    // Changed between the two lines so that the row scrolled in can be told apart: blanks in the
    // old colours would read 0x07 there, not 0x17.
    console.SetColors(7, 1);
    console.WriteLine("row 25");
    EXPECT_EQ(Trimmed(RowText(video, 1)), "");
    EXPECT_EQ(Trimmed(RowText(video, 23)), "row 24");
    EXPECT_EQ(Trimmed(RowText(video, 24)), "row 25");
    EXPECT_EQ(Trimmed(RowText(video, 25)), "");
    EXPECT_EQ(video.AttrAt(25, 40), 0x17);  // the new row in the current colours
    EXPECT_EQ(console.row(), 25);
    EXPECT_EQ(console.column(), 1);
}

TEST_F(ConsoleTest, FillingRow25DoesNotScrollUntilMoreFollows) {
    console.MoveCursor(1, 1);
    console.WriteText("top");
    console.MoveCursor(25, 1);
    console.WriteText(std::string(80, 'x'));
    EXPECT_EQ(Trimmed(RowText(video, 1)), "top");
    EXPECT_EQ(console.row(), 25);
    EXPECT_EQ(console.column(), 80);
    EXPECT_TRUE(console.wrap_pending());
    // This character carries out the pending wrap: the screen scrolls, the row of x moves to row
    // 24 and "y" starts the new row 25.
    console.WriteText("y");
    EXPECT_EQ(Trimmed(RowText(video, 24)), std::string(80, 'x'));
    EXPECT_EQ(Trimmed(RowText(video, 25)), "y");

    // A line end after a full row moves one row, not two.
    console.MoveCursor(10, 1);
    console.WriteLine(std::string(80, 'z'));
    EXPECT_EQ(console.row(), 11);
    EXPECT_EQ(console.column(), 1);
}

TEST_F(ConsoleTest, PollKeyGivesAssignedFunctionKeyTextsAsTyped) {
    console.SetKeyText(3, "3");
    console.SetKeyText(5, "ab");
    // An assigned empty text differs from none: F6 gives nothing, while F7, left alone, gives NUL
    // and its scan code, 59 + 6 = 65.
    console.SetKeyText(6, "");
    display.ThrowWhenScriptEnds();
    display.QueueNames("F3 F5 F6 F7 Up");
    int presents = display.presents();
    EXPECT_EQ(console.PollKey(), "3");
    EXPECT_GT(display.presents(), presents);  // the screen is shown before each wait
    // One F5 serves two polls: the second gets the rest of its text and takes no key from the
    // script.
    EXPECT_EQ(console.PollKey(), "a");
    EXPECT_EQ(console.PollKey(), "b");
    EXPECT_EQ(console.PollKey(), "");                        // F6 silenced
    EXPECT_EQ(console.PollKey(), std::string("\0\x41", 2));  // F7: scan 65
    EXPECT_EQ(console.PollKey(), std::string("\0\x48", 2));  // Up: scan 72
    // Takes off the throwing callback, so the empty script now looks like a key wait that timed
    // out.
    display.OnScriptEmpty(nullptr);
    EXPECT_EQ(console.PollKey(), "");
}

// A script for QueueScript and the value of the first line EnterLine takes; refused lines may come
// before it in the same script.
struct EnterLineCase {
    const char* keys;
    const char* value;
};

TEST_F(ConsoleTest, EnterLineRules) {
    // In "abc{Left}{Backspace}{Backspace}z" the cursor stands on c, the two Backspaces remove b
    // and a, and z overwrites c. In "abc{Ins}{Home}X{Ins}Y" the X is inserted before a, then Y,
    // back in overwrite mode, replaces a: "XYbc".
    const std::vector<EnterLineCase> cases = {
        {" \t hello  {Enter}", "hello"},
        {"{Enter}", ""},
        {"   {Enter}", ""},
        {"a b\tc {Enter}", "a b\tc"},
        {"\"  a, b  \"{Enter}", "  a, b  "},
        {"  \"quoted\"   {Enter}", "quoted"},
        {"\"open, ended  {Enter}", "open, ended"},
        {"ab\"c{Enter}", "ab\"c"},
        {"a,b{Enter}again{Enter}", "again"},
        {"\"a\"b{Enter}\"a\" ,{Enter}ok{Enter}", "ok"},
        // Editing; typing starts in overwrite mode.
        {"abc{Left}{Left}X{Enter}", "aXc"},
        {"abc{Left}{Left}{Ins}X{Enter}", "aXbc"},
        {"abc{Ins}{Home}X{Ins}Y{Enter}", "XYbc"},
        {"abc{Home}{Del}{End}d{Enter}", "bcd"},
        {"abc{Left}{Backspace}{Backspace}z{Enter}", "z"},
        {"abc{Esc}de{Enter}", "de"},
        {"{Left}{Backspace}{Del}{Home}a{Right}{Right}b{Enter}", "ab"},
        {"abc{Home}{Right}{Ins}{Del}{Del}{Enter}", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        console.ClearScreen();
        QueueScript(display, c.keys);
        EXPECT_EQ(console.EnterLine(), c.value);
        // A line taken too early would leave its remaining keys to be read by the next case.
        EXPECT_EQ(display.KeysLeft(), 0u);
    }
}

TEST_F(ConsoleTest, EnterLineEchoesInCurrentColoursAndEndsOnTheNextRow) {
    console.MoveCursor(5, 10);
    console.SetColors(0, 7);
    // "abc" fills columns 10 to 12; two Lefts put the cursor on b, and Del pulls c into column 11
    // and blanks column 12. Column 13 is never touched and keeps the 0x07 of the fixture's clear.
    QueueScript(display, "abc{Left}{Left}{Del}{Enter}");
    EXPECT_EQ(console.EnterLine(), "ac");
    EXPECT_EQ(RowText(video, 5).substr(9, 4), "ac  ");
    EXPECT_EQ(video.AttrAt(5, 10), 0x70);
    EXPECT_EQ(video.AttrAt(5, 12), 0x70);  // the erased cell, blanked in the same colours
    EXPECT_EQ(video.AttrAt(5, 13), 0x07);
    EXPECT_EQ(console.row(), 6);
    EXPECT_EQ(console.column(), 1);
}

TEST_F(ConsoleTest, RedoFromStartOnTheFollowingRowThenTypedInPlace) {
    console.MoveCursor(5, 30);
    QueueScript(display, "a,b{Enter}");
    // While the line is typed again: the refused text is gone, the message
    // stands on the next row from the typing's column, the cursor is back.
    std::string row5, row6;
    int cursor_row = 0, cursor_column = 0;
    bool retyping = false;
    // Runs inside ReadKey when the console, having refused "a,b", asks for the first key of the
    // retry, the one moment the message can be seen. The keys queued here reach the console from
    // the next ReadKey on.
    display.OnScriptEmpty([&] {
        // Replaces the fixture's guard: a second empty script means the retry was not taken
        // either.
        if (retyping) throw ScriptEnded();
        retyping = true;
        row5 = RowText(video, 5);
        row6 = RowText(video, 6);
        cursor_row = console.row();
        cursor_column = console.column();
        QueueScript(display, "ok{Enter}");
    });
    EXPECT_EQ(console.EnterLine(), "ok");
    EXPECT_EQ(Trimmed(row5), "");
    EXPECT_EQ(Trimmed(row6).substr(29), "Redo from start");
    EXPECT_EQ(cursor_row, 5);
    EXPECT_EQ(cursor_column, 30);
    // Taken: the line where it was first typed, the message gone again.
    EXPECT_EQ(Trimmed(RowText(video, 5)).substr(29), "ok");
    EXPECT_EQ(Trimmed(RowText(video, 6)), "");
    EXPECT_EQ(console.row(), 6);
    EXPECT_EQ(console.column(), 1);
}

// However often a line is refused, the screen around the entry is left as
// it was (a prompt's field among fixed texts) and nothing scrolls.
TEST_F(ConsoleTest, RefusedLinesLeaveTheScreenAroundTheEntryAsItWas) {
    std::string ninety;
    for (int i = 0; i < 9; ++i) ninety += "0123456789";
    // The 90 characters from row 5, column 1 cover row 6 up to column 10, but the message stood in
    // columns 1 to 15, so columns 11 to 15 must get their old cells back. The line refused at
    // column 70 puts 11 characters on row 22 and 3 on row 23.
    const struct {
        int row, column;
        std::string keys;
        std::string value;
        int end_row;
    } cases[] = {
        {22, 25, "a,b{Enter}ok{Enter}", "ok", 23},
        {22, 25, "a,b{Enter}\"x\"y{Enter}a,b{Enter}ok{Enter}", "ok", 23},
        // A refused line that ran on over two rows, then a short one.
        {22, 70, "0123456789,abc{Enter}ok{Enter}", "ok", 23},
        // The taken line covers part of where the message stood.
        {5, 1, "a,b{Enter}" + ninety + "{Enter}", ninety, 7},
        {24, 10, "a,b{Enter}a,b{Enter}ok{Enter}", "ok", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("at ") + std::to_string(c.row) + "," + std::to_string(c.column) + " keys: " + c.keys);
        // A screen full of marks in other colours, so any cell left changed shows.
        console.SetColors(4, 0);
        console.MoveCursor(1, 1);
        // One short of the 2000 cells, so the fill stops before column 80 of row 25 and leaves no
        // wrap pending.
        for (int i = 0; i < kRows * kColumns - 1; ++i)
            console.WriteText(std::string(1, static_cast<char>('A' + i % 26)));
        // Two bytes a cell, character then attribute, copied before the entry changes anything.
        std::vector<std::uint8_t> marks(video.Segment(), video.Segment() + kRows * kColumns * 2);
        console.SetColors(0, 7);
        console.MoveCursor(c.row, c.column);
        QueueScript(display, c.keys);
        EXPECT_EQ(console.EnterLine(), c.value);
        EXPECT_EQ(console.row(), c.end_row);
        EXPECT_EQ(console.column(), 1);
        // Cells are numbered from 0 straight through the page, so a line running into the next row
        // is still one range: row 22, column 25 is 21 * 80 + 24 = 1704, and "ok" ends before 1706.
        const int line_start = (c.row - 1) * kColumns + c.column - 1;
        const int line_end = line_start + static_cast<int>(c.value.size());
        for (int cell = 0; cell < kRows * kColumns; ++cell) {
            const bool in_line = cell >= line_start && cell < line_end;
            const std::uint8_t ch = video.Segment()[cell * 2];
            const std::uint8_t attr = video.Segment()[cell * 2 + 1];
            if (in_line) {
                EXPECT_EQ(attr, 0x70) << "row " << cell / kColumns + 1 << ", column " << cell % kColumns + 1;
            } else {
                // ASSERT stops at the first changed cell, where EXPECT could report nearly the
                // whole page.
                ASSERT_EQ(ch, marks[static_cast<std::size_t>(cell) * 2])
                    << "row " << cell / kColumns + 1 << ", column " << cell % kColumns + 1;
                ASSERT_EQ(attr, marks[static_cast<std::size_t>(cell) * 2 + 1])
                    << "row " << cell / kColumns + 1 << ", column " << cell % kColumns + 1;
            }
        }
    }
}

TEST_F(ConsoleTest, EnterLineOnRow25ScrollsLikeTheConsole) {
    console.MoveCursor(25, 1);
    // Three line ends on row 25 scroll three times: after the refused line, after the message and
    // after the taken line. That leaves them on rows 22, 23 and 24.
    QueueScript(display, "a,b{Enter}ok{Enter}");
    EXPECT_EQ(console.EnterLine(), "ok");
    EXPECT_EQ(Trimmed(RowText(video, 22)), "a,b");
    EXPECT_EQ(Trimmed(RowText(video, 23)), "Redo from start");
    EXPECT_EQ(Trimmed(RowText(video, 24)), "ok");
    EXPECT_EQ(console.row(), 25);
    EXPECT_EQ(console.column(), 1);

    // A line running past column 80 on row 25 scrolls as it is typed.
    console.ClearScreen();
    console.MoveCursor(25, 75);
    // Columns 75 to 80 take "012345"; the 6 wraps and scrolls once, and Enter scrolls again, so
    // the two parts end on rows 23 and 24.
    QueueScript(display, "0123456789{Enter}");
    EXPECT_EQ(console.EnterLine(), "0123456789");
    EXPECT_EQ(RowText(video, 23).substr(74), "012345");
    EXPECT_EQ(Trimmed(RowText(video, 24)), "6789");
    EXPECT_EQ(console.row(), 25);
}

TEST_F(ConsoleTest, EnterLineKeepsAtMost255Characters) {
    console.MoveCursor(1, 1);
    QueueScript(display, std::string(300, 'x') + "{Enter}");
    EXPECT_EQ(console.EnterLine(), std::string(255, 'x'));
    // Each character past the limit is dropped with a bell: 300 - 255 = 45.
    EXPECT_EQ(display.bells(), 45);
    EXPECT_EQ(console.row(), 5);  // 255 characters from column 1 fill rows 1-4
}

TEST_F(ConsoleTest, EnterLineTakesFunctionKeyTexts) {
    console.SetKeyText(3, "3");
    // F4 has no text assigned, and its extended key adds nothing to the line.
    QueueScript(display, "{F3}{F4}{Enter}");
    EXPECT_EQ(console.EnterLine(), "3");
}

}  // namespace
}  // namespace platform
