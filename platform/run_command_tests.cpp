// RunCommand against a real pseudo terminal and real child processes: a
// stand-in interpreter (testing/run_command_child.cpp) acting out the steps
// in its line, and the bundled interpreter where it has been built.
#include "platform/run_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/keys.h"
#include "platform/video_memory.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Hands out its keys only once the screen shows `gate`, so a child gets
// them after it has set its terminal up rather than before.
class GatedDisplay final : public Display {
public:
    GatedDisplay(std::string gate, std::vector<Key> keys) : gate_(std::move(gate)), keys_(keys.begin(), keys.end()) {}
    void Present(const VideoMemory& video, int, int) override { shown_ = ScreenText(video); }
    std::optional<Key> ReadKey(int) override {
        if (keys_.empty() || shown_.find(gate_) == std::string::npos) return std::nullopt;
        Key key = keys_.front();
        keys_.pop_front();
        return key;
    }
    void Bell() override {}
    bool IsColour() const override { return true; }

private:
    std::string gate_;
    std::deque<Key> keys_;
    std::string shown_;
};

std::optional<pid_t> ReadPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

// Gone, or a zombie nobody has reaped yet (a container's first process
// may never reap).
bool IsGone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

bool GoesAway(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (IsGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RunCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string scratch = (fs::temp_directory_path() / "run_command_test-XXXXXX").string();
        ASSERT_NE(mkdtemp(scratch.data()), nullptr);
        root_ = scratch;
        for (const char* name : {"home", "config", "data", "runtime"}) fs::create_directory(root_ / name);
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("TZ", "UTC", 1);
        unsetenv("ZK_DOS_SESSION");
        setenv("COMSPEC", ZK_TEST_CHILD, 1);
        drives_.emplace(dos::DriveMap::Open());
        session_.emplace(dos::Session::Create());
        drive_c_ = drives_->Root('C');
    }

    void TearDown() override {
        if (session_) session_->Remove();
        if (HasFailure()) {
            std::cerr << "kept " << root_ << "\n";
        } else {
            fs::remove_all(root_);
        }
    }

    int Run(std::string_view line) { return Run(console_, line); }
    // RunCommand waits as long as its child runs: a child that hangs is
    // ended after 30 s, and the test fails with the screen.
    int Run(Console& console, std::string_view line) {
        const zk::testing::Watchdog watchdog(
            std::chrono::seconds(30),
            [&] { return "\"" + std::string(line) + "\"; the screen:\n" + ScreenText(video_); }, &KillRunningCommand);
        return RunCommand(console, *session_, *drives_, line);
    }

    // Row `row` of the screen as text, trailing blanks removed.
    std::string Row(int row) const {
        std::istringstream lines(ScreenText(video_));
        std::string text;
        for (int i = 0; i < row; ++i) std::getline(lines, text);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    int FailureNumber(std::string_view line) {
        try {
            Run(line);
        } catch (const dos::Failure& failure) {
            return failure.number();
        }
        return 0;
    }

    fs::path root_;
    fs::path drive_c_;
    std::optional<dos::DriveMap> drives_;
    std::optional<dos::Session> session_;
    VideoMemory video_;
    HeadlessDisplay display_;
    Console console_{video_, display_};
};

TEST_F(RunCommandTest, RefusesALineLongerThan124CharactersBeforeAnythingRuns) {
    for (std::size_t length : {124u, 125u, 300u}) {
        SCOPED_TRACE(length);
        fs::path marker = root_ / "ran";
        fs::remove(marker);
        std::string line = "pidfile " + marker.string() + " ; print ";
        line.resize(length, 'x');
        int number = FailureNumber(line);
        EXPECT_EQ(number, length <= 124 ? 0 : 5);
        EXPECT_EQ(fs::exists(marker), length <= 124);
    }
}

TEST_F(RunCommandTest, OutputContinuesFromTheCursorAndTheCursorComesBack) {
    console_.MoveCursor(5, 1);
    console_.WriteText("before>>>");
    ASSERT_EQ(console_.column(), 10);
    EXPECT_EQ(Run("lines 2"), 0);
    EXPECT_EQ(Row(5), "before>>>line 1");
    EXPECT_EQ(Row(6), "line 2");
    EXPECT_EQ(console_.row(), 7);
    EXPECT_EQ(console_.column(), 1);
    // What was shown last is what the display got.
    EXPECT_EQ(display_.Text(), ScreenText(video_));
    EXPECT_EQ(display_.cursor_row(), 7);
}

TEST_F(RunCommandTest, AConsoleTextEndingInColumn80HasMovedTheCursorOn) {
    for (int row : {3, 25}) {
        SCOPED_TRACE(row);
        console_.ClearScreen();
        console_.MoveCursor(row, 1);
        console_.WriteText(std::string(79, '-') + "|");
        Run("print next");
        int next = std::min(row + 1, 25);
        EXPECT_EQ(Row(next - 1), std::string(79, '-') + "|");
        EXPECT_EQ(Row(next), "next");
    }
}

TEST_F(RunCommandTest, AGlyphInColumn80LeavesTheCursorOnItsRowUntilMoreComes) {
    struct Case {
        int length;
        int row;
        int column;
    };
    for (Case c : {Case{79, 3, 80}, Case{80, 3, 80}, Case{81, 4, 2}}) {
        SCOPED_TRACE(c.length);
        console_.MoveCursor(3, 1);
        Run("print " + std::string(static_cast<std::size_t>(c.length), 'x'));
        EXPECT_EQ(console_.row(), c.row);
        EXPECT_EQ(console_.column(), c.column);
    }
}

TEST_F(RunCommandTest, OutputPastRow25ScrollsEarlierContentsUp) {
    for (int row = 1; row <= 25; ++row) {
        console_.MoveCursor(row, 1);
        console_.SetColors(row % 16, 1);
        console_.WriteText("old " + std::to_string(row));
    }
    console_.MoveCursor(25, 1);
    Run("lines 3");
    EXPECT_EQ(Row(1), "old 4");
    EXPECT_EQ(video_.AttrAt(1, 1), MakeAttr(4, 1));  // attributes move with the text
    EXPECT_EQ(Row(21), "old 24");
    EXPECT_EQ(Row(22), "line 1");
    EXPECT_EQ(Row(24), "line 3");
    EXPECT_EQ(Row(25), "");
    // Rows scrolled in take the colour the console had (row 25's, 9 on 1).
    EXPECT_EQ(video_.AttrAt(25, 40), MakeAttr(9, 1));
    EXPECT_EQ(console_.row(), 25);
    EXPECT_EQ(console_.column(), 1);
}

TEST_F(RunCommandTest, TheChildsPenGivesEachCellItsAttribute) {
    struct Case {
        const char* sgr;
        std::uint8_t attr;
    };
    const Case cases[] = {
        {"", 0x2E},         // plain text keeps the cell's colour
        {"\\e[31m", 0x04},  // a pen's own: ANSI red is the PC's 4, on 0
        {"\\e[34m", 0x01},
        {"\\e[1;34m", 0x09},  // bold brightens
        {"\\e[1m", 0x0F},
        {"\\e[32;44m", 0x12},
        {"\\e[93m", 0x0E},
        {"\\e[105m", 0x57},  // bright backgrounds lose intensity
        {"\\e[7m", 0x70},
        {"\\e[1;7;31m", 0x40},
        {"\\e[5;36m", 0x83},
        {"\\e[31m\\e[39;49m", 0x2E},  // back to the defaults: plain again
        {"\\e[38;5;196m", 0x0C},      // the 256 colours and RGB by hue and lightness
        {"\\e[38;5;21m", 0x09},
        {"\\e[38;5;88m", 0x04},
        {"\\e[38;5;16m", 0x00},
        {"\\e[38;5;231m", 0x0F},
        {"\\e[38;5;240m", 0x08},
        {"\\e[38;5;250m", 0x07},
        {"\\e[38;2;255;165;0m", 0x0E},
        {"\\e[38;2;128;128;0m", 0x06},
        {"\\e[38;2;255;192;203m", 0x0C},
        {"\\e[48;2;0;0;139m", 0x17},
    };
    console_.SetColors(14, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr);
        console_.ClearScreen();
        Run(std::string("print ") + c.sgr + "X");
        EXPECT_EQ(video_.CharAt(1, 1), 'X');
        EXPECT_EQ(video_.AttrAt(1, 1), c.attr);
    }
}

TEST_F(RunCommandTest, OnAMonochromeAdapterThePenGivesIntensityUnderlineReverseAndBlink) {
    struct Case {
        const char* sgr;
        std::uint8_t attr;
    };
    const Case cases[] = {
        {"", 0x07},           {"\\e[1m", 0x0F}, {"\\e[4m", 0x01},  {"\\e[1;4m", 0x09},
        {"\\e[7m", 0x70},     {"\\e[5m", 0x87}, {"\\e[34m", 0x07},  // blue would be an underline
        {"\\e[30;47m", 0x07},
    };
    video_.SetMonochrome(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr);
        console_.ClearScreen();
        Run(std::string("print ") + c.sgr + "X");
        EXPECT_EQ(video_.CharAt(1, 1), 'X');
        EXPECT_EQ(video_.AttrAt(1, 1), c.attr);
    }
}

TEST_F(RunCommandTest, CharactersBecomeCodePage437AndTheBellRings) {
    struct Case {
        const char* utf8;  // as the child writes it
        std::uint8_t cp437;
    };
    const Case cases[] = {
        {"A", 'A'},
        {"\\xC3\\xBC", 0x81},       // u with diaeresis
        {"\\xE2\\x94\\x80", 0xC4},  // box drawing
        {"\\xE2\\x96\\x91", 0xB0},  // light shade
        {"\\xE2\\x82\\xAC", '?'},   // the euro sign has no place in 437
        {"\\e(0q\\e(B", 0xC4},      // DEC line drawing
    };
    console_.MoveCursor(2, 1);
    std::string line = "print \\a";
    for (const Case& c : cases) line += c.utf8;
    Run(line);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video_.CharAt(2, static_cast<int>(i) + 1), cases[i].cp437);
    }
    EXPECT_EQ(display_.bells(), 1);
}

// Written as characters, the bytes below 20h show their glyphs as on a PC,
// but for the five the console acts on; ESC still begins a sequence.
TEST_F(RunCommandTest, ControlBytesShowTheirGlyphsButThoseTheConsoleActsOn) {
    console_.MoveCursor(4, 1);
    Run("print X\\x01\\x02\\x03\\x04\\x05\\x06\\x0b\\x0c\\x0e\\x0f\\x10\\x11\\x12\\x13\\x14\\x15"
        "\\x16\\x17\\x18\\x19\\x1a\\x1c\\x1d\\x1e\\x1f\\x7f");
    Run("print q\\e[1mB\\e[0m\\x07ab\\x08c\\tT\\r>\\nL");
    const std::uint8_t glyphs[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0b, 0x0c, 0x0e, 0x0f, 0x10, 0x11, 0x12,
                                   0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1c, 0x1d, 0x1e, 0x1f, 0x7f};
    for (std::size_t i = 0; i < std::size(glyphs); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video_.CharAt(4, static_cast<int>(i) + 2), glyphs[i]);
    }
    // After the shift-out glyph the character set is still the plain one.
    EXPECT_EQ(video_.CharAt(4, 28), 'q');
    EXPECT_EQ(video_.CharAt(4, 29), 'B');
    EXPECT_EQ(video_.AttrAt(4, 29) & 0x08, 0x08);  // the sequence took effect
    EXPECT_EQ(display_.bells(), 1);
    EXPECT_EQ(video_.CharAt(4, 1), '>');  // CR went back to column 1
    EXPECT_EQ(video_.CharAt(4, 30), 'a');
    EXPECT_EQ(video_.CharAt(4, 31), 'c');  // BS stepped back over the b
    EXPECT_EQ(video_.CharAt(4, 33), 'T');  // TAB to the next stop
    EXPECT_EQ(Row(5), "L");                // a line end went down a row
}

TEST_F(RunCommandTest, EditingSequencesMoveCellsWithoutSmearing) {
    struct Case {
        const char* print;
        const char* row;
    };
    const Case cases[] = {
        {"abcdefgh\\r\\e[3@", "   abcdefgh"},  // insert: the copy overlaps forwards
        {"abcdefgh\\r\\e[3P", "defgh"},        // delete: backwards
        {"abcdefgh\\e[4D\\e[K", "abcd"},
        {"abcdefgh\\r\\e[2X", "  cdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.print);
        console_.MoveCursor(3, 1);
        console_.WriteSpaces(80);
        console_.MoveCursor(3, 1);
        Run(std::string("print ") + c.print);
        EXPECT_EQ(Row(3), c.row);
    }
}

TEST_F(RunCommandTest, AClearTakesThePensBackground) {
    console_.MoveCursor(10, 10);
    Run("print \\e[44m\\e[2J\\e[Hhome");
    EXPECT_EQ(Row(1), "home");
    EXPECT_EQ(Row(10), "");
    EXPECT_EQ(video_.AttrAt(25, 80), 0x17);
    EXPECT_EQ(console_.row(), 1);
    EXPECT_EQ(console_.column(), 5);
}

TEST_F(RunCommandTest, TheChildsQueriesAreAnswered) {
    console_.MoveCursor(1, 1);
    Run("print \\e[10;20H ; answer");
    EXPECT_EQ(Row(10), std::string(19, ' ') + "answer [10;20]");
}

TEST_F(RunCommandTest, TypedKeysReachTheChild) {
    display_.QueueText("hello\r");
    console_.MoveCursor(1, 1);
    Run("read");
    // A command line runs without the terminal's echo: a DOS program shows
    // what it reads itself.
    EXPECT_EQ(Row(1), "got [hello]");
}

TEST_F(RunCommandTest, DosKeysBecomeTheSequencesOfAnXterm) {
    struct Case {
        Key key;
        const char* bytes;
    };
    const Case cases[] = {
        {ExtendedKey(scan::kUp), "1b 5b 41"},
        {ExtendedKey(scan::kLeft), "1b 5b 44"},
        {ExtendedKey(scan::kHome), "1b 5b 48"},
        {ExtendedKey(scan::kPgDn), "1b 5b 36 7e"},
        {ExtendedKey(scan::kDel), "1b 5b 33 7e"},
        {FunctionKey(1), "1b 4f 50"},
        {FunctionKey(10), "1b 5b 32 31 7e"},
        {CharKey(kBackspace), "7f"},
        {CharKey(kEnter), "0d"},
        {CharKey(kTab), "09"},
        {CharKey(3), "03"},          // Ctrl-C is a control character, not a heart
        {CharKey('\x82'), "c3 a9"},  // e acute, code page 437 to UTF-8
        // The PC's codes for modified keys, back to what an xterm sends
        {ExtendedKey(84), "1b 5b 31 3b 32 50"},   // Shift+F1
        {ExtendedKey(115), "1b 5b 31 3b 35 44"},  // Ctrl+Left
        {ExtendedKey(152), "1b 5b 31 3b 33 41"},  // Alt+Up
        {ExtendedKey(45), "1b 78"},               // Alt+X
        {ExtendedKey(43), "1b 5c"},               // Alt+backslash
        {ExtendedKey(14), "1b 7f"},               // Alt+Backspace
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        int count = static_cast<int>((std::string_view(c.bytes).size() + 1) / 3);
        GatedDisplay display("ready", {c.key});
        Console console(video_, display);
        console.ClearScreen();
        Run(console, "keys " + std::to_string(count));
        EXPECT_EQ(Row(2), std::string("keys [") + c.bytes + "]");
    }
}

TEST_F(RunCommandTest, TheInterpreterGetsSlashCAndTheLineInUtf8) {
    console_.MoveCursor(1, 1);
    std::string line = "args ; print \x81";
    Run(line);
    EXPECT_EQ(Row(1), "[0]=" ZK_TEST_CHILD);
    EXPECT_EQ(Row(2), "[1]=/C");
    EXPECT_EQ(Row(3), "[2]=args ; print \xC3\xBC");  // the UTF-8 argument, shown back in 437
    EXPECT_EQ(video_.CharAt(4, 1), 0x81);

    console_.MoveCursor(10, 1);
    Run("");
    EXPECT_EQ(Row(10), "interactive");
}

TEST_F(RunCommandTest, TheChildStartsInTheSessionsCurrentDirectory) {
    fs::create_directory(drive_c_ / "Work");
    session_->set_current_dir('C', "\\WORK");  // not saved yet: RunCommand saves it
    console_.MoveCursor(1, 1);
    Run("pwd ; env TERM ; env ZK_DOS_SESSION ; session C");
    EXPECT_EQ(Row(1), (drive_c_ / "Work").string());
    EXPECT_EQ(Row(2), "xterm-256color");
    EXPECT_EQ(Row(3), session_->file().string());
    EXPECT_EQ(Row(4), "drive=C");
    EXPECT_EQ(Row(5), "C=\\WORK");
}

TEST_F(RunCommandTest, ADriveOrDirectoryChangeInTheChildHoldsAfterwards) {
    fs::create_directory(drive_c_ / "WORK");
    Run("setsession drive=D\\nC=\\\\WORK\\nD=\\\\\\n");
    EXPECT_EQ(session_->current_drive(), 'D');
    EXPECT_EQ(session_->current_dir('C'), "\\WORK");
}

TEST_F(RunCommandTest, TheExitStatusComesBack) {
    struct Case {
        const char* line;
        int status;
    };
    for (Case c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"print x ; exit 255", 255},
                   Case{"signal 15", 128 + SIGTERM}, Case{"signal 9", 128 + SIGKILL}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.status);
    }
}

TEST_F(RunCommandTest, AnInterpreterThatCannotStartIsFailure5) {
    fs::create_directories(drive_c_ / "BIN");
    fs::copy_file(ZK_TEST_CHILD, drive_c_ / "BIN" / "child");
    fs::create_directories(drive_c_ / "NOEXEC");
    std::ofstream(drive_c_ / "NOEXEC" / "plain") << "not a program\n";
    struct Case {
        std::string comspec;
        int number;
    };
    const Case cases[] = {
        {ZK_TEST_CHILD, 0},
        {"C:\\BIN\\CHILD", 0},  // a DOS path, through the drives
        {"\\bin\\child", 0},
        {(root_ / "missing").string(), 5},
        {"C:\\BIN\\MISSING", 5},
        {"C:\\NOWHERE\\CHILD", 5},
        {"Q:\\CHILD", 5},     // no such drive
        {root_.string(), 5},  // a folder
        {(drive_c_ / "NOEXEC" / "plain").string(), 5},
        {"", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comspec);
        setenv("COMSPEC", c.comspec.c_str(), 1);
        EXPECT_EQ(FailureNumber("exit 0"), c.number);
    }
}

TEST_F(RunCommandTest, ANotReadyDriveIsFailure71SoTheErrorTrapCanRetry) {
    drives_->Add('E', root_ / "unplugged");
    struct Case {
        const char* comspec;  // nullptr: the stand-in child
        char current_drive;
    };
    for (Case c : {Case{"E:\\COMMAND", 'C'}, Case{nullptr, 'E'}}) {
        SCOPED_TRACE(c.current_drive);
        setenv("COMSPEC", c.comspec ? c.comspec : ZK_TEST_CHILD, 1);
        session_->set_current_drive(c.current_drive);
        EXPECT_EQ(FailureNumber("exit 0"), 71);
    }
}

TEST_F(RunCommandTest, OnlyTheExactComspecEntryCounts) {
    unsetenv("COMSPEC");
    setenv("comspec", (root_ / "missing").c_str(), 1);
    setenv("COMSPEC_OLD", (root_ / "missing").c_str(), 1);
    // Without COMSPEC the bundled interpreter runs, or is missing: either
    // way the decoys were not taken.
    bool bundled = fs::exists(ZK_BUNDLED_COMMAND);
    int number = FailureNumber("exit");
    EXPECT_EQ(number, bundled ? 0 : 5);
}

TEST_F(RunCommandTest, AnExceptionWhileTheChildRunsEndsItsWholeProcessGroup) {
    struct Case {
        const char* steps;
        bool ignores_hangup;
    };
    for (Case c : {Case{"pidfile %P ; spawn %G ; sleep", false}, Case{"nohup ; pidfile %P ; spawn %G ; sleep", true}}) {
        SCOPED_TRACE(c.steps);
        fs::path child_file = root_ / "child.pid";
        fs::path grandchild_file = root_ / "grandchild.pid";
        fs::remove(child_file);
        fs::remove(grandchild_file);
        std::string line = c.steps;
        line.replace(line.find("%P"), 2, child_file.string());
        line.replace(line.find("%G"), 2, grandchild_file.string());

        HeadlessDisplay display;
        display.OnScriptEmpty([&] {
            if (ReadPid(child_file) && ReadPid(grandchild_file)) throw ScriptEnded();
        });
        Console console(video_, display);
        auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(Run(console, line), ScriptEnded);
        auto took = std::chrono::steady_clock::now() - started;
        std::optional<pid_t> child = ReadPid(child_file);
        std::optional<pid_t> grandchild = ReadPid(grandchild_file);
        ASSERT_TRUE(child && grandchild);
        EXPECT_TRUE(IsGone(*child));  // reaped by RunCommand itself
        EXPECT_TRUE(GoesAway(*grandchild));
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

TEST_F(RunCommandTest, ASignalThatEndsTheFrontEndEndsTheChildToo) {
    fs::path child_file = root_ / "child.pid";
    pid_t front_end = zk::testing::ForkOwnSession();
    ASSERT_GE(front_end, 0);
    if (front_end == 0) {
        HeadlessDisplay display;
        display.OnScriptEmpty([&] {
            if (ReadPid(child_file)) raise(SIGTERM);
        });
        Console console(video_, display);
        try {
            // Ignoring SIGHUP, it would outlive the hangup of its terminal.
            Run(console, "nohup ; pidfile " + child_file.string() + " ; sleep");
        } catch (...) {}
        _exit(0);  // only when the signal did not end us
    }
    const std::optional<int> ended = zk::testing::WaitExit(front_end, std::chrono::seconds(30), "the front end");
    ASSERT_TRUE(ended);
    const int status = *ended;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    std::optional<pid_t> child = ReadPid(child_file);
    ASSERT_TRUE(child);
    EXPECT_TRUE(GoesAway(*child));
}

TEST_F(RunCommandTest, NothingTheChildLeftBehindOutlivesIt) {
    fs::path grandchild_file = root_ / "grandchild.pid";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("spawn " + grandchild_file.string() + " ; exit 4"), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    std::optional<pid_t> grandchild = ReadPid(grandchild_file);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(GoesAway(*grandchild));
}

TEST_F(RunCommandTest, KillRunningCommandWithNothingRunningDoesNothing) {
    KillRunningCommand();
    EXPECT_EQ(Run("exit 6"), 6);
}

// The real interpreter, once it has been built beside the tests.
class BundledInterpreterTest : public RunCommandTest {
protected:
    void SetUp() override {
        RunCommandTest::SetUp();
        if (!fs::exists(ZK_BUNDLED_COMMAND)) GTEST_SKIP() << "no " ZK_BUNDLED_COMMAND " built";
        unsetenv("COMSPEC");
    }
};

TEST_F(BundledInterpreterTest, DirIntoAFileWritesTheListing) {
    std::ofstream(drive_c_ / "FOO.ZIP") << "PK";
    EXPECT_EQ(Run("dir C:\\ > LIST.DAT"), 0);
    std::ifstream in(drive_c_ / "LIST.DAT");
    ASSERT_TRUE(in) << "no LIST.DAT in " << drive_c_;
    std::vector<std::string> lines;
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], " Volume in drive C has no label");
    EXPECT_EQ(lines[2], " Directory of C:\\");
    bool listed = false;
    for (const std::string& text : lines) listed = listed || text.starts_with("FOO      ZIP");
    EXPECT_TRUE(listed);
}

// A line of an archiver's plain words runs without the interpreter; a quote
// anywhere sends the same line through it. Both must come out alike: the
// output in the file, a second "> NAME" emptying it first, ">>" adding to
// it, the exit status, and the screen when nothing is redirected.
TEST_F(BundledInterpreterTest, AnArchiverLineComesOutAsTheInterpreterRunsIt) {
    if (!fs::exists(fs::path(ZK_BUNDLED_COMMAND).parent_path() / "zkarc")) GTEST_SKIP() << "no zkarc built";
    const auto text = [&](const char* name) {
        std::ifstream in(drive_c_ / name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(Run("pkzip --version > DIRECT.TXT"), 0);
    EXPECT_EQ(Run("PKZIP --version > DIRECT.TXT"), 0);
    EXPECT_EQ(Run("pkzip --version >> DIRECT.TXT"), 0);
    EXPECT_EQ(Run("pkzip \"--version\" > VIA.TXT"), 0);
    EXPECT_EQ(Run("pkzip \"--version\" > VIA.TXT"), 0);
    EXPECT_EQ(Run("pkzip \"--version\" >> VIA.TXT"), 0);
    EXPECT_NE(text("DIRECT.TXT").find("pkzip (zkarc)"), std::string::npos) << text("DIRECT.TXT");
    EXPECT_EQ(text("DIRECT.TXT"), text("VIA.TXT"));

    std::ofstream(drive_c_ / "BAD.ZIP") << "not a zip";
    const int direct = Run("pkunzip -t BAD.ZIP > NUL");
    EXPECT_NE(direct, 0);
    EXPECT_EQ(Run("pkunzip -t \"BAD.ZIP\" > NUL"), direct);

    console_.MoveCursor(1, 1);
    Run("pkunzip --version");
    EXPECT_TRUE(Row(1).starts_with("pkunzip (zkarc) ")) << ScreenText(video_);
}

// Output taken in instead of shown: the same text whether the line runs
// straight or through the interpreter, nothing of it on the screen, and a
// line that redirects its output itself keeps its redirection.
TEST_F(BundledInterpreterTest, OutputTakenInIsWhatTheProgramWritesAndNothingShows) {
    if (!fs::exists(fs::path(ZK_BUNDLED_COMMAND).parent_path() / "zkarc")) GTEST_SKIP() << "no zkarc built";
    const auto taken = [&](std::string_view line, int& status) {
        const zk::testing::Watchdog watchdog(
            std::chrono::seconds(30), [&] { return std::string(line); }, &KillRunningCommand);
        std::string output = "left over";
        status = RunCommand(console_, *session_, *drives_, line, CommandInput::Keys, &output);
        return output;
    };
    console_.MoveCursor(1, 1);
    int status = -1;
    const std::string direct = taken("pkzip --version", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(direct.find("pkzip (zkarc)"), std::string::npos) << direct;
    EXPECT_EQ(taken("pkzip \"--version\"", status), direct);
    EXPECT_EQ(Row(1), "") << ScreenText(video_);

    std::ofstream(drive_c_ / "BAD.ZIP") << "not a zip";
    taken("pkunzip -t BAD.ZIP", status);
    EXPECT_NE(status, 0);

    EXPECT_EQ(taken("pkzip --version > OWN.TXT", status), "");
    std::ifstream own(drive_c_ / "OWN.TXT");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(own)), {}), direct);
}

TEST_F(BundledInterpreterTest, ACdTypedInTheShellHoldsAfterwards) {
    fs::create_directory(drive_c_ / "WORK");
    display_.QueueText("cd \\WORK\rexit\r");
    console_.MoveCursor(1, 1);
    Run("");
    EXPECT_EQ(session_->current_drive(), 'C');
    EXPECT_EQ(session_->current_dir('C'), "\\WORK");
    EXPECT_NE(ScreenText(video_).find("C:\\WORK>exit"), std::string::npos) << ScreenText(video_);
}

// The demo front end on a real terminal: tmux at 80x25, keys sent as a
// user types them, the screen as tmux shows it.
class RunCommandInTmux : public RunCommandTest {
protected:
    void SetUp() override {
        RunCommandTest::SetUp();
        if (HasFatalFailure()) return;
        if (!zk::testing::Tmux::Available()) GTEST_SKIP() << "no tmux";
    }

    std::string Tmux(const std::string& arguments) const { return tmux_.Command(arguments); }

    // The line goes through a script so that no shell quoting touches it.
    void Start(const std::string& line) {
        fs::path script = root_ / "start.sh";
        std::ofstream(script) << "exec '" ZK_RUN_COMMAND_DEMO "' \"$(cat '" << (root_ / "line").string() << "')\"\n";
        std::ofstream(root_ / "line") << line;
        tmux_.Start("sh " + script.string(), 80, 25, {"LC_ALL=C.UTF-8"});
    }

    bool WaitFor(const std::string& text) const { return tmux_.WaitFor(text, std::chrono::seconds(10)); }
    std::string Screen() const { return tmux_.Screen(); }

    zk::testing::Tmux tmux_{"zk-run-command"};
};

TEST_F(RunCommandInTmux, TypedKeysReachTheChildAndItsOutputTheScreen) {
    Start("print \\e[31mred\\e[0m\\n ; read");
    ASSERT_TRUE(WaitFor("red")) << Screen();
    Tmux("send-keys hello Enter");
    ASSERT_TRUE(WaitFor("status 0")) << Screen();
    std::string expected = "front end\nred\ngot [hello]\nstatus 0\n";
    EXPECT_EQ(Screen().substr(0, expected.size()), expected);
    EXPECT_NE(Tmux("capture-pane -p -e").find("\x1b[31mred"), std::string::npos);
    Tmux("send-keys x");
}

TEST_F(RunCommandInTmux, FunctionKeysAndALoneEscapeArriveAsAnXtermSendsThem) {
    Start("keys 7");
    ASSERT_TRUE(WaitFor("ready")) << Screen();
    // Apart, as a user types them: ESC right before a sequence would be
    // read as ESC ESC, the immediate ESC. Each key once the child has read
    // the one before (F1 three bytes, ESC one, Up three).
    for (const auto& [key, read] :
         {std::pair{"F1", "ready 3"}, std::pair{"Escape", "ready 4"}, std::pair{"Up", "ready 7"}}) {
        Tmux(std::string("send-keys ") + key);
        ASSERT_TRUE(WaitFor(read)) << key << "\n" << Screen();
    }
    ASSERT_TRUE(WaitFor("status 0")) << Screen();
    EXPECT_NE(Screen().find("keys [1b 4f 50 1b 1b 5b 41]"), std::string::npos) << Screen();
    Tmux("send-keys x");
}

TEST_F(RunCommandInTmux, TheBundledShellRunsUntilExit) {
    if (!fs::exists(ZK_BUNDLED_COMMAND)) GTEST_SKIP() << "no " ZK_BUNDLED_COMMAND " built";
    unsetenv("COMSPEC");
    std::ofstream(drive_c_ / "FOO.ZIP") << "PK";
    Start("");
    ASSERT_TRUE(WaitFor("C:\\>")) << Screen();
    Tmux("send-keys dir Enter");
    ASSERT_TRUE(WaitFor("File(s)")) << Screen();
    EXPECT_NE(Screen().find("FOO      ZIP"), std::string::npos) << Screen();
    Tmux("send-keys exit Enter");
    ASSERT_TRUE(WaitFor("status 0")) << Screen();
    Tmux("send-keys x");
}

}  // namespace
}  // namespace platform
