// The commands run headless through the real front end from key scripts,
// with real files on a private drive map. The interpreter is a recorder
// (testing/record_comspec.cpp) that notes every command line; it hands the
// listings, or every line, to the real interpreter and archivers, and can
// make one archiver step fail on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"
#include "commands/testing/headless_front_end.h"
#include "dos/drives/test_world.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/video_memory.h"

namespace {

namespace fs = std::filesystem;

using commands::testing::Step;

// The drives, key scripts and recorded lines come from HeadlessFrontEnd; this adds only the
// reading of the F1 label, by which a test tells the two restart points apart.
class Commands : public commands::testing::HeadlessFrontEnd {
protected:
    // Whether the last pass was a ProgramStart: F1 at the start of the
    // script chose the other palette, which only ProgramStart undoes.
    bool PaletteReset() const { return At(20, 22, 8) == "F1=MONO "; }
};

using Lines = std::vector<std::string>;

// The brackets make a stray blank at either end of a line visible in the failure text.
std::string Show(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  [" + line + "]\n";
    return text;
}

// Each command from its key, with the entries a user types, against the
// line it runs and the restart it ends at.
TEST_F(Commands, EachCommandRunsItsLineByteForByte) {
    // Each row holds a key script, the lines the recorder must have noted and the restart point
    // the run ends at. Empty `lines` is a claim as well: nothing at all may have reached the
    // interpreter.
    const struct {
        std::string name;
        std::vector<Step> steps;  // after "Tab F1" (the other palette) and "Tab"
        Lines lines;
        bool program_start;
    } cases[] = {
        {"view",
         {{{}, "F3"},
          OnScreen("VIEWed", "", "FOO.ZIP\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("Press any key to continue", "Space")},
         {"pkunzip -v C:\\DATA\\FOO.ZIP"},
         true},
        {"view: a name without a kind is asked again",
         {{{}, "F3"},
          OnScreen("VIEWed", "", "FOO.ZP\r"),
          OnScreen("CORRECT ?", "", "Y"),
          OnScreen("VIEWed", "", "Foo.Zip\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("Press any key to continue", "Down")},
         {"pkunzip -v C:\\DATA\\Foo.Zip"},
         true},
        {"view: n abandons",
         {{{}, "F3"}, OnScreen("VIEWed", "", "FOO.ZIP\r"), OnScreen("CORRECT ?", "Esc Enter", "N")},
         {},
         false},
        {"view: an empty name restarts",
         {{{}, "F3"}, OnScreen("VIEWed", "Enter"), OnScreen("CORRECT ?", "", "y")},
         {},
         true},
        {"type",
         {{{}, "F9"},
          OnScreen("TYPEd", "", "README.TXT\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("this file is in", "", "NOTES.LZH\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("Press any key to continue", "Space")},
         {"LHarc p C:\\DATA\\NOTES.LZH README.TXT"},
         true},
        {"type: empty entries and a kindless archive are asked again",
         {{{}, "F9"},
          OnScreen("TYPEd", "Enter"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("TYPEd", "", "A.TXT\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("this file is in", "Enter"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("this file is in", "", "NOTES\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("TYPEd", "", "*.TXT\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("this file is in", "", "B.PAK\r"),
          OnScreen("CORRECT ?", "", "y"),
          OnScreen("Press any key to continue", "F3")},
         {"pak p C:\\DATA\\B.PAK *.TXT"},
         true},
        {"fold",
         {{{}, "F5"},
          OnScreen("Enter file # 1 :", "", "*.TXT\r"),
          OnScreen("*.TXT", "", "README\r"),
          OnScreen("README", "Enter"),
          OnScreen("new archive file name", "", "NEW.LZH\r"),
          OnScreen("CORRECT ?", "", "y")},
         {"LHarc a D:\\OUT\\NEW.LZH C:\\DATA\\*.TXT C:\\DATA\\README"},
         true},
        {"fold: *.* ends the list and stays in it",
         {{{}, "F5"},
          OnScreen("Enter file # 1 :", "", "A\r"),
          OnScreen("Enter file # 2 :", "", "*.*\r"),
          OnScreen("new archive file name", "", "new.zip\r"),
          OnScreen("CORRECT ?", "", "y")},
         {"pkzip D:\\OUT\\new.zip C:\\DATA\\A C:\\DATA\\*.*"},
         true},
        {"fold: a name without a kind runs nothing",
         {{{}, "F5"},
          OnScreen("Enter file # 1 :", "Enter"),
          OnScreen("new archive file name", "", "NEW\r"),
          OnScreen("CORRECT ?", "", "y")},
         {},
         false},
        {"unfold",
         {{{}, "F10"}, OnScreen("unFOLDed", "", "FOO.ZIP\r"), OnScreen("CORRECT ?", "", "y")},
         {"pkunzip C:\\DATA\\FOO.ZIP D:\\OUT\\"},
         true},
        {"unfold: n abandons",
         {{{}, "F10"}, OnScreen("unFOLDed", "", "FOO.LZH\r"), OnScreen("CORRECT ?", "", "n")},
         {},
         false},
        {"convert: m leaves the menu", {{{}, "F4"}, OnScreen("(m) ESC", "Esc", "m")}, {}, false},
        {"wide listing of the target",
         {{{}, "F7"}, OnScreen("(c) ESCAPE", "", "B"), OnScreen("Press any key to continue", "Space")},
         {"dir/w D:\\OUT"},
         true},
        {"wide listing: c escapes", {{{}, "F7"}, OnScreen("(c) ESCAPE", "Esc", "c")}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture object, so lines recorded for the row before have to be
        // dropped or they would count against this one.
        ForgetLines();
        // F1 changes the palette before the command starts. Without it the label would read the
        // same after either restart, and PaletteReset could not tell them apart.
        std::vector<Step> steps = {AtReady("Tab F1"), AtReady("Tab")};
        // The opening step waits on plain Ready() in place of the condition AtReady gave it.
        steps.front().when = [this] { return Ready(); };
        for (const Step& step : c.steps) {
            steps.push_back(step);
            // The rows leave the condition of their function key empty. It gets one that holds at
            // once, so the key follows straight on the Tab before it.
            if (!step.when) steps.back().when = [this] { return true; };
        }
        // This last step sends no keys. It waits for the main screen to come back, so that the
        // record and the palette label are read only after the restart.
        steps.push_back(AtReady());
        // A script that fails to run through ends the whole test, while a wrong line or restart is
        // only noted and the next rows still run.
        ASSERT_TRUE(Run(steps));
        EXPECT_EQ(Recorded(), c.lines) << Show(Recorded());
        EXPECT_EQ(PaletteReset(), c.program_start);
    }
}

// A source path of C: has to be listed as C:\, the root. The folder made directly under the root
// must therefore show on the screen, which the recorded line alone would not prove.
TEST_F(Commands, WideListingOfABareDriveListsItsRootAndWaits) {
    WriteConfig(Field("C:") + Field("D:\\OUT"));
    fs::create_directories(drive_c_ / "ROOTDIR");
    // The script ends at the wait for a key and presses none, so the listing is still on the
    // screen when it is checked.
    ASSERT_TRUE(Run({AtReady("Tab F7"), OnScreen("(c) ESCAPE", "", "a"), OnScreen("Press any key to continue")}));
    EXPECT_EQ(Recorded(), (Lines{"dir/w C:\\"}));
    EXPECT_TRUE(Shows("[ROOTDIR]") || Shows("ROOTDIR")) << display_->Text();
    // A path of one character lists nothing and waits all the same.
    WriteConfig(Field("C") + Field("D:\\OUT"));
    // The line of the first run would otherwise still be in the record, and the empty list
    // expected below could not be met.
    ForgetLines();
    ASSERT_TRUE(Run({AtReady("Tab F7"), OnScreen("(c) ESCAPE", "", "a"), OnScreen("Press any key to continue")}));
    EXPECT_EQ(Recorded(), Lines{});
}

TEST_F(Commands, TheShellLeavesTheProgramOnTheDriveChangedInIt) {
    // This test needs an interpreter that acts on D: and EXIT and shows its prompt, so the
    // recorder is replaced here.
    setenv("COMSPEC", ZK_LIBEXEC_DIR "/command", 1);
    ASSERT_TRUE(
        Run({AtReady("Tab F6"), OnScreen("C:\\ZELKOR>", "", "D:\r"), OnScreen("D:\\>", "", "EXIT\r"), AtReady()}));
    // The shell's EXIT notice stands in row 1 from column 25 and is 32 characters long with its
    // outer blanks. Blanks in all 32 places show that it is gone.
    EXPECT_EQ(At(1, 25, 32), std::string(32, ' ')) << "the screen was drawn afresh";
    // The change of drive must outlive the shell. It left D: at its root, yet the program comes
    // back in \ZELKOR on D:, with its settings file there.
    EXPECT_TRUE(fs::exists(drive_d_ / "ZELKOR" / "zk30.cfg"));
    EXPECT_EQ(session_->current_drive(), 'D');
    EXPECT_EQ(session_->current_dir('D'), "\\ZELKOR");
}

// Where the prompts of the commands stand and in which colours, read from
// the video memory when each prompt waits.
TEST_F(Commands, PromptsStandWhereTheyBelong) {
    // One text expected at a place on the screen, with the colours each of its characters must
    // have.
    struct Cell {
        int row, column;
        std::string text;
        int foreground, background;
    };
    // What the callbacks find wrong is gathered here and checked after the run, so one run can
    // report several misplaced prompts.
    std::vector<std::string> failures;
    const auto expect = [&](std::vector<Cell> cells) {
        // The callback runs long after expect has returned, so it keeps its own copy of the cells.
        // The failure list is held by reference, which is sound because it lives until the test
        // ends.
        return [this, cells, &failures] {
            for (const Cell& cell : cells) {
                std::string shown;
                bool colours = true;
                for (int i = 0; i < static_cast<int>(cell.text.size()); ++i) {
                    shown += static_cast<char>(platform::Video().CharAt(cell.row, cell.column + i));
                    // One character in other colours is enough to clear the flag for good, but the
                    // loop goes on so that the whole text is there for the message.
                    colours &= platform::Video().AttrAt(cell.row, cell.column + i) ==
                               platform::MakeAttr(cell.foreground, cell.background);
                }
                if (shown != cell.text || !colours) {
                    // A finding names place, shown text and wanted text, as in "22,24: [shown] for
                    // [wanted]". The colour note alone tells a wrong colour from a wrong text.
                    failures.push_back(std::to_string(cell.row) + "," + std::to_string(cell.column) + ": [" + shown +
                                       "] for [" + cell.text + "]" + (colours ? "" : " in other colours"));
                }
            }
        };
    };
    constexpr int kText = 14;
    // An empty entry field holds nothing but blanks, so only its background gives it away. These
    // 14 blanks are looked for in 0 on 7.
    const std::string field(14, ' ');
    setenv("COMSPEC", ZK_LIBEXEC_DIR "/command", 1);
    // One run goes through the prompts of convert, fold and the shell. Convert and fold are
    // answered with n, so no archiver is needed. The names typed for the fold must stay on show in
    // row 10 while more are asked for: *.TXT from column 43 is looked for at the second prompt and
    // again at the third, when README has joined it at column 63.
    ASSERT_TRUE(Run({
        AtReady("Tab F4"),
        {[this] { return Shows("(m) ESC"); }, "", "a",
         expect({{20, 21, "(a) ZIP > ARC  (b) LZH > ARC  (c) ARC > ZIP  (d) PAK > ARC", kText, 0},
                 {21, 21, "(e) ZIP > LZH  (f) LZH > ZIP  (g) ARC > LZH  (h) PAK > LZH", kText, 0},
                 {22, 21, "(i) ZIP > PAK  (j) LZH > PAK  (k) ARC > PAK  (l) PAK > ZIP", kText, 0},
                 {23, 66, "(m) ESC", kText, 0}})},
        {[this] { return Shows("file to be converted"); }, "", "X\r",
         expect({{20, 24, "ZIP --> ARC Conversion:", kText, 0},
                 {21, 24, "Enter the .ZIP file to be converted:", kText, 0},
                 {22, 24, field, 0, 7}})},
        OnScreen("CORRECT ?", "", "n"),
        AtReady("Tab F5"),
        OnScreen("Enter file # 1 :", "", "*.TXT\r"),
        {[this] { return Shows("Enter file # 2 :"); }, "", "README\r",
         expect({{21, 24, "List each file to be added to the archive:", kText, 0},
                 {22, 24, "Enter file # 2 :", kText, 0},
                 {10, 43, "*.TXT", 0, 7}})},
        {[this] { return Shows("Enter file # 3 :"); }, "Enter", "",
         expect({{10, 43, "*.TXT", 0, 7}, {10, 63, "README", 0, 7}})},
        OnScreen("new archive file name", "", "NEW.ZIP\r"),
        {[this] { return Shows("CORRECT ?"); }, "", "n",
         expect({{21, 24, "Enter the new archive file name: (ex. filename.EXT)", kText, 0},
                 {10, 24, "NEW.ZIP", 0, 7},
                 {23, 24, "CORRECT ?", kText, 0},
                 {23, 35, "[y/n]", 23, 0}})},
        AtReady("Tab F6"),
        {[this] { return Shows("C:\\ZELKOR>"); }, "", "EXIT\r",
         expect({{1, 25, " Type EXIT to return to ZEL-KOR ", 7, 0}})},
        AtReady(),
    }));
    // The empty list proves something only because Run was asserted first: a script that stopped
    // early would have skipped checks and left the list empty too.
    EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
