// The front end run headless, from a key script, with the real file
// services, the real interpreter and a private drive map: what a user sees
// on the screen and finds on disk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/video_memory.h"
#include "tests/support/headless_front_end.h"

namespace app {

// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of ProgramEnd
// and not in the unnamed one below. A failed comparison then prints the status and message in
// readable form.
void PrintTo(const ProgramEnd& end, std::ostream* out) {
    *out << "status " << end.status << " \"" << end.message << "\"";
}

namespace {

namespace fs = std::filesystem;

using zk::testing::Step;

// Each test prepares files and perhaps a settings file, hands Run a list of steps, and then looks
// at cells, colours and the disk. A step waits for its screen, then sends named keys ("Tab F2")
// and after them literal text ("b"). Run gives nothing when the script is used up while the
// program still runs, and a ProgramEnd when the program ended.
class Zelkor : public zk::testing::HeadlessFrontEnd {
protected:
    void SetUp() override {
        // The 1 replaces a COMSPEC already in the environment, so the tests do not depend on the
        // shell they are started from. It is set before the base fixture's set-up runs.
        setenv("COMSPEC", ZK_LIBEXEC_DIR "/command", 1);
        HeadlessFrontEnd::SetUp();
    }

    // The first 12 characters of each of the pane's nine rows, trailing
    // blanks dropped, empty rows left out.
    std::vector<std::string> Pane(int top_row) const {
        // The source pane is read from row 3 (rows 3 to 11) and the target pane from row 15 (rows
        // 15 to 23).
        std::vector<std::string> entries;
        for (int row = top_row; row < top_row + 9; ++row) {
            std::string entry = At(row, 4, 12);
            // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
            // string is erased.
            entry.erase(entry.find_last_not_of(' ') + 1);
            // Blank rows are skipped, so an index into the result is not a row offset once a gap
            // occurs.
            if (!entry.empty()) entries.push_back(entry);
        }
        return entries;
    }
};

TEST_F(Zelkor, FirstStartIdleScreenGolden) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        // Without this the second round would find the folder the first one made and would no
        // longer be a first start.
        fs::remove_all(drive_c_ / "ZELKOR");
        EXPECT_EQ(Run({AtReady()}, colour), std::nullopt);
        // Each palette has two goldens, one for the characters and one for the attributes; an
        // empty string from the comparison means they match.
        const std::string name = std::string(ZK_APP_GOLDENS) + (colour ? "/idle_colour" : "/idle_mono");
        EXPECT_EQ(platform::CompareWithGolden(name + ".txt", Text()), "");
        EXPECT_EQ(platform::CompareWithGolden(name + ".attr", display_->Attributes()), "");

        // A first start writes the home folder into both fields, source first and target second.
        EXPECT_EQ(Slurp(Config()), Field("C:\\ZELKOR") + Field("C:\\ZELKOR"));
        // The path has 9 characters; a mark and a blank on each side make the 13 cells read here.
        EXPECT_EQ(At(4, 23, 13), "\xAF C:\\ZELKOR \xAE");
        EXPECT_EQ(At(6, 23, 13), "\xAF C:\\ZELKOR \xAE");
        // Both panes list the home folder; the listing files are gone again.
        const std::vector<std::string> source = Pane(3);
        const std::vector<std::string> target = Pane(15);
        // The name is padded to eight columns, then come a blank and the extension: 8 + 1 + 3
        // gives the 12 characters that Pane reads.
        EXPECT_NE(std::find(source.begin(), source.end(), "ZK30     CFG"), source.end());
        EXPECT_NE(std::find(target.begin(), target.end(), "ZK30     CFG"), target.end());
        EXPECT_FALSE(fs::exists(drive_c_ / "ZELKOR" / "Source.dat"));
        EXPECT_FALSE(fs::exists(drive_c_ / "ZELKOR" / "Target.dat"));
        EXPECT_TRUE(display_->presents() > 0);
    }
}

// Where the fixed parts of the main screen stand, independent of the
// golden: text (code page 437) and colour at row and column.
TEST_F(Zelkor, MainScreenLayoutStandsWhereItBelongs) {
    // ASSERT, because the cells below mean nothing if the program did not stay in the idle state.
    ASSERT_EQ(Run({AtReady()}), std::nullopt);
    // Some roles share a number (accent and banner are 12, text and active title 14) but keep
    // separate names, so a change to one role touches only its own cells.
    constexpr int kFrame = 4, kText = 14, kAccent = 12, kBanner = 12, kActive = 14;
    // Rows and columns count from 1. The rule at row 7 is 1 + 59 + 1 = 61 cells from column 19, so
    // it ends at column 79, in line with the frame's right corners.
    const struct {
        int row, column;
        std::string text;
        int foreground, background;
    } cells[] = {
        {2, 19, "\xD5[", kFrame, 0},
        {2, 21, "Zel-Kor 3.0", kBanner, 0},
        {2, 32, "]\xCD", kFrame, 0},
        {2, 79, "\xB8", kFrame, 0},
        {24, 19, "\xD4\xCD", kFrame, 0},
        {24, 79, "\xBE", kFrame, 0},
        {2, 2, "\xD5[", kFrame, 0},
        {2, 4, "Source", kActive, 0},
        {2, 10, "]", kFrame, 0},
        {14, 2, "\xD5[", kFrame, 0},
        {14, 4, "Target", kFrame, 0},
        {12, 2, "\xD4", kFrame, 0},
        {12, 17, "\xBE", kFrame, 0},
        {13, 23, "\xD5\xCD", kFrame, 0},
        {15, 35, "\xBE", kFrame, 0},
        {14, 24, " R E A D Y ", kAccent, 0},
        {7, 19, "\xC3" + std::string(59, '\xC4') + "\xB4", kFrame, 0},
        {18, 19, "\xC3" + std::string(59, '\xC4') + "\xB4", kFrame, 0},
        {3, 23, "Source Path:", kFrame, 0},
        {4, 23, "\xAF ", kFrame, 0},
        {4, 25, "C:\\ZELKOR", 7, 0},
        {4, 34, " \xAE", kFrame, 0},
        {5, 23, "Target Path:", kFrame, 0},
        {6, 25, "C:\\ZELKOR", 7, 0},
        {3, 17, "\x18", kAccent, 0},
        {4, 17, "\xB0", kAccent, 0},
        {10, 17, "\xB0", kAccent, 0},
        {11, 17, "\x19", kAccent, 0},
        {15, 17, "\x18", kAccent, 0},
        {23, 17, "\x19", kAccent, 0},
        {11, 16, " ", kFrame, 0},
        {9, 23, "Archive:", kFrame, 0},
        {10, 23, std::string(14, ' '), 0, 7},
        {9, 42, "Files: ", kFrame, 0},
        {10, 42, std::string(14, ' '), 0, 7},
        {10, 62, std::string(14, ' '), 0, 7},
        {16, 42, std::string(14, ' '), 0, 7},
        {16, 62, std::string(14, ' '), 0, 7},
        {19, 30, "Select a function from the list below...", kText, 0},
        {20, 22, "F1=", kFrame, 0},
        {20, 25, "MONO   ", kText, 0},
        {20, 32, "F2=", kFrame, 0},
        {20, 35, "SETUP    ", kText, 0},
        {20, 44, "F3=", kFrame, 0},
        {20, 47, "VIEW    ", kText, 0},
        {20, 55, "F4=", kFrame, 0},
        {20, 58, "CNVRT    ", kText, 0},
        {20, 67, "F5=", kFrame, 0},
        {20, 70, "FOLD", kText, 0},
        {21, 22, "F6=", kFrame, 0},
        {21, 25, "DOS    ", kText, 0},
        {21, 32, "F7=", kFrame, 0},
        {21, 35, "DIR      ", kText, 0},
        {21, 44, "F8=", kFrame, 0},
        {21, 47, "SWAP    ", kText, 0},
        {21, 55, "F9=", kFrame, 0},
        {21, 58, "TYPE     ", kText, 0},
        {21, 67, "F10=", kFrame, 0},
        {21, 71, "UNFOLD", kText, 0},
        {22, 22, "TAB=", kFrame, 0},
        {22, 26, "TOGGLE ACTIVE WINDOW ", kText, 0},
        {22, 47, "SPACE=", kFrame, 0},
        {22, 53, "SOURCE/TARGET ", kText, 0},
        {22, 67, "ESC=", kFrame, 0},
        {22, 71, "EXIT", kText, 0},
        {23, 22, "Linux terminal edition", kFrame, 0},
        {23, 67, "(c) 2026", kFrame, 0},
    };
    for (const auto& c : cells) {
        EXPECT_EQ(At(c.row, c.column, static_cast<int>(c.text.size())), c.text)
            << "row " << c.row << ", column " << c.column;
        // Text is compared as a run but colour cell by cell, so a failure names the exact column.
        // One byte is one cell in code page 437, which lets the string's size serve as the cell
        // count.
        for (int i = 0; i < static_cast<int>(c.text.size()); ++i) {
            EXPECT_EQ(AttrAt(c.row, c.column + i), platform::MakeAttr(c.foreground, c.background))
                << "row " << c.row << ", column " << c.column + i;
        }
    }
    // Rows 1 and 25, columns 1, 18 and 80 and the gap between the panes
    // keep what the clearing left.
    EXPECT_EQ(Row(1), std::string(80, ' '));
    EXPECT_EQ(Row(25), std::string(80, ' '));
    // Row 13 lies between the source frame's bottom at row 12 and the target frame's top at row
    // 14.
    EXPECT_EQ(At(13, 1, 18), std::string(18, ' '));
    for (int row = 1; row <= 25; ++row) {
        for (int column : {1, 18, 80}) EXPECT_EQ(At(row, column, 1), " ") << row << "," << column;
    }
}

// The leading zero makes name order equal to number order: Files("FILE", 30) gives FILE01 to
// FILE30. That holds up to a count of 99.
std::vector<std::string> Files(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

TEST_F(Zelkor, SetupStoresTheTypedSourceAndListsIt) {
    Make("home/data/ALPHA.ZIP", "a");
    Make("home/data/beta.txt", "b");
    MakeDir("home/data/SUB");
    // Tab moves the focus to the main window, F2 opens the setup menu and "b" picks the source
    // path. In the typed text, \r ends the entry and "y" confirms it.
    EXPECT_EQ(Run({AtReady("Tab F2", "b"), OnScreen("Source Drive & Path", "", "d:\\data\ry"), AtReady()}),
              std::nullopt);
    // The untouched target is written back as it was read (upper case).
    EXPECT_EQ(Slurp(Config()), Field("D:\\DATA") + Field("C:\\ZELKOR"));
    // The pane shows beta.txt in upper case and leaves out the folder SUB.
    EXPECT_EQ(Pane(3), (std::vector<std::string>{"ALPHA    ZIP", "BETA     TXT"}));
    EXPECT_EQ(At(4, 23, 11), "\xAF D:\\DATA \xAE");
}

TEST_F(Zelkor, SetupAnsweredNoWritesNothing) {
    // The paths are in lower case on purpose: a write would turn them into upper case, so even
    // storing the same paths again would show in the comparison below.
    const std::string config = Field("c:\\zelkor") + Field("c:\\zelkor");
    WriteConfig(config);
    EXPECT_EQ(Run({AtReady("Tab F2", "c"), OnScreen("Target Drive & Path", "", "d:\\other\r"),
                   OnScreen("CORRECT ?", "", "n"), AtReady()}),
              std::nullopt);
    EXPECT_EQ(Slurp(Config()), config);
    // The rejected d:\other is gone from the screen, and the old path is shown in upper case
    // although the file holds it in lower case.
    EXPECT_EQ(At(6, 23, 13), "\xAF C:\\ZELKOR \xAE");
}

TEST_F(Zelkor, SetupMenuEscapeAndEmptyEntry) {
    // ESC leaves the menu; an empty entry puts the path back, and "y" then
    // writes both paths upper-cased.
    WriteConfig(Field("c:\\zelkor") + Field("d:\\"));
    // The capital "B" and "Y" also check that the menu and the question take either letter case.
    // The first step must get back to the idle state by Esc alone, or the second would never
    // start.
    EXPECT_EQ(Run({AtReady("Tab F2 Esc"), AtReady("Tab F2", "B"), OnScreen("Source Drive & Path", "Enter"),
                   OnScreen("CORRECT ?", "", "Y"), AtReady()}),
              std::nullopt);
    EXPECT_EQ(Slurp(Config()), Field("C:\\ZELKOR") + Field("D:\\"));
}

TEST_F(Zelkor, SwapTwiceLeavesTheFileAsItWas) {
    Make("home/data/ALPHA.ZIP", "a");
    // The mixed letter case and the bytes after the two fields would reveal a swap that rewrites
    // the record instead of exchanging the fields.
    const std::string config = Field("d:\\data") + Field("C:\\ZELKOR") + "tail";
    WriteConfig(config);
    std::vector<std::string> after_one_swap;
    // The second step's action runs when the first swap has settled and before the keys for the
    // second one take effect, so it catches the state in between.
    EXPECT_EQ(Run({AtReady("Tab F8"),
                   {[this] { return Settled() && Ready(); }, "Tab F8", "", [&] { after_one_swap = Pane(15); }},
                   AtReady()}),
              std::nullopt);
    // ALPHA.ZIP lies in the source folder, so finding it in the target pane shows that the listing
    // moved along with the path.
    EXPECT_EQ(after_one_swap, (std::vector<std::string>{"ALPHA    ZIP"}));
    EXPECT_EQ(Slurp(Config()), config);
}

TEST_F(Zelkor, PanesScrollOneRowPerKey) {
    for (const std::string& name : Files("FILE", 30)) Make("home/many/" + name + ".TXT");
    WriteConfig(Field("D:\\MANY") + Field("C:\\ZELKOR"));
    std::string downs;
    // With 30 files on nine rows the last possible top is file 22, reached after 21 steps. The
    // other four must be lost and not saved up, or the single Up would not show at once.
    for (int i = 0; i < 25; ++i) downs += "Down ";
    EXPECT_EQ(Run({AtReady(downs + "Up"), AtReady()}), std::nullopt);
    std::vector<std::string> expected;
    for (const std::string& name : Files("FILE", 29)) expected.push_back(name + "   TXT");
    // Files 1 to 29 less the first 20 leaves 21 to 29, the nine rows with file 21 on top.
    expected.erase(expected.begin(), expected.begin() + 20);
    EXPECT_EQ(Pane(3), expected);  // 21..29: down to 22..30, one up
    // The source pane has the focus.
    EXPECT_EQ(AttrAt(2, 4), platform::MakeAttr(14, 0));
    // Colour 4 is that of a title without the focus, 14 that of the active one.
    EXPECT_EQ(AttrAt(14, 4), platform::MakeAttr(4, 0));
}

TEST_F(Zelkor, TheFocusColoursTheTitles) {
    // Twelve files on nine rows leave room to scroll, so a stray Down in the target pane would
    // change its top entry from T01.
    for (const std::string& name : Files("T", 12)) Make("home/t/" + name);
    WriteConfig(Field("C:\\ZELKOR") + Field("D:\\T"));
    // Each case is a run of its own and starts with the focus on the source pane. "Space Tab Tab"
    // therefore goes source, target, main window and back to source, not to the target it left.
    const struct {
        std::string keys;
        int source, banner, target;
        std::string target_top;
    } cases[] = {
        {"", 14, 12, 4, "T01"},
        {"Space", 4, 12, 14, "T01"},
        {"Space Space", 14, 12, 4, "T01"},
        {"Tab", 4, 14, 4, "T01"},
        {"Space Tab Tab", 14, 12, 4, "T01"},  // TAB from the main window: the source pane
        {"Space Down", 4, 12, 14, "T02"},     // scrolling keeps the target pane's focus
        {"Down", 14, 12, 4, "T01"},           // ... and scrolls only the pane in focus
        {"Tab Down Space", 4, 14, 4, "T01"},  // arrows and blank do nothing in the main window
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run({AtReady(c.keys), AtReady()}), std::nullopt) << c.keys;
        // Columns 4 and 21 hold the first letters of the pane titles and of the banner; one cell
        // is enough to tell the colour.
        EXPECT_EQ(AttrAt(2, 4), platform::MakeAttr(c.source, 0)) << c.keys;
        EXPECT_EQ(AttrAt(2, 21), platform::MakeAttr(c.banner, 0)) << c.keys;
        EXPECT_EQ(AttrAt(14, 4), platform::MakeAttr(c.target, 0)) << c.keys;
        EXPECT_EQ(Pane(15).front(), c.target_top) << c.keys;
    }
}

TEST_F(Zelkor, ADriveThatIsNotReadyIsAskedForUntilItAnswers) {
    const fs::path stick = root_ / "stick";
    // The drive is in the map but its folder does not exist yet, which is what makes it not ready.
    drives_->Add('X', stick);
    WriteConfig(Field("X:\\") + Field("C:\\ZELKOR"));
    auto message_again = OnScreen("Check drives and", "Enter");
    // The file, and with it the drive's folder, is made while the second message is up, so the
    // Enter of that same step is the first retry that can succeed.
    message_again.action = [&] { Make("stick/ONLY.ZIP", "z"); };
    // The first key finds the drive still missing: the message comes back.
    EXPECT_EQ(Run({OnScreen("Check drives and", "Space"), message_again, AtReady()}), std::nullopt);
    // One bell for each time the message came up.
    EXPECT_EQ(display_->bells(), 2);
    EXPECT_EQ(Pane(3), (std::vector<std::string>{"ONLY     ZIP"}));
    // The cells the message covered must be blank again once the drive has answered.
    EXPECT_EQ(At(16, 23, 16), std::string(16, ' '));
    EXPECT_EQ(At(17, 21, 20), std::string(20, ' '));
}

TEST_F(Zelkor, CtrlCGivesUpOnADriveThatDoesNotComeBack) {
    drives_->Add('X', root_ / "lost");
    WriteConfig(Field("X:\\") + Field("C:\\ZELKOR"));
    // Each Ctrl-C abandons what met the drive; every start meets it again,
    // so the program gives up and says why instead of asking forever.
    std::vector<Step> steps;
    // \x03 is Ctrl-C. There is exactly one step for each permitted failure: if the program asked
    // once more, the script would be used up and Run would give no end, failing the assertion
    // below.
    for (int i = 0; i < kFailuresBeforeGivingUp; ++i) steps.push_back(OnScreen("Check drives and", {}, "\x03"));
    const std::optional<ProgramEnd> end = Run(steps);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 1);
    EXPECT_NE(end->message.find("71"), std::string::npos) << end->message;
}

TEST_F(Zelkor, ExitQuestion) {
    // "n" goes back to the idle state; ESC and other keys are dropped there.
    EXPECT_EQ(Run({AtReady("Esc"), OnScreen("Exit ZEL-KOR ?", "Esc F3", "xn"), AtReady()}), std::nullopt);
    EXPECT_FALSE(Shows("Exit ZEL-KOR ?"));
    // A confirmed exit is a ProgramEnd with status 0 and no message, unlike the script running
    // out, which gives nothing.
    EXPECT_EQ(Run({AtReady("Tab Esc"), OnScreen("Exit ZEL-KOR ?", "", "Y")}), (ProgramEnd{0, ""}));
    // Text separates the rows by line feeds, so these are skipped along with the blanks; npos
    // means no other character is left.
    EXPECT_EQ(Text().find_first_not_of(" \n"), std::string::npos) << "the screen is cleared";
}

TEST_F(Zelkor, PaletteToggleRedrawsTheFramesInTheOtherPalette) {
    EXPECT_EQ(Run({AtReady("Tab F1"), AtReady()}), std::nullopt);
    // The label names the palette that F1 would switch to, so COLOR is shown while the screen is
    // monochrome.
    EXPECT_EQ(At(20, 22, 8), "F1=COLOR");
    EXPECT_EQ(AttrAt(2, 19), platform::MakeAttr(7, 0));    // frame corner
    EXPECT_EQ(AttrAt(14, 24), platform::MakeAttr(15, 0));  // READY, accent
    // "1" works like F1. This run toggles twice and ends in colour again; had "1" been ignored,
    // the single F1 would have left it monochrome.
    EXPECT_EQ(Run({AtReady("Tab", "1"), AtReady("Tab F1"), AtReady()}), std::nullopt);
    EXPECT_EQ(At(20, 22, 8), "F1=MONO ");
    EXPECT_EQ(AttrAt(2, 19), platform::MakeAttr(4, 0));
}

TEST_F(Zelkor, SettingsFilesOfAnyLengthReachTheIdleState) {
    // The lengths lie around the 100 bytes of the two fields: empty, almost empty, one byte short,
    // exact and far too long.
    for (const std::size_t length : {0, 1, 99, 100, 5000}) {
        std::string bytes = (Field("C:\\ZELKOR") + Field("C:\\ZELKOR")).substr(0, std::min<std::size_t>(length, 100));
        // Lengths up to 100 are only cut from the record; 5000 keeps its 100 bytes and adds 4900
        // times "z".
        bytes.resize(length, 'z');
        WriteConfig(bytes);
        EXPECT_EQ(Run({AtReady()}), std::nullopt) << length << " bytes";
        EXPECT_TRUE(Ready()) << length << " bytes";
        // Only an empty file is written (the first start); the others are read.
        EXPECT_EQ(Slurp(Config()), length == 0 ? Field("C:\\ZELKOR") + Field("C:\\ZELKOR") : bytes)
            << length << " bytes";
    }
}

TEST_F(Zelkor, AFailureOnEveryStartEndsTheProgramWithItsReason) {
    // C:\ZELKOR is a file: the home folder can be neither found nor made.
    Make(fs::relative(drive_c_ / "ZELKOR", root_));
    // The script is empty because the program must end by itself, before it waits for a key.
    const std::optional<ProgramEnd> end = Run({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 1);
    // rfind with position 0 looks only at the start, so the message has to begin with this text.
    EXPECT_EQ(end->message.rfind("zelkor: 58 ", 0), 0u) << end->message;
}

}  // namespace
}  // namespace app
