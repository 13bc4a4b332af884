// What a command showed stays readable: paging back at the key wait after
// F3 and F9, and in the F6 shell; full-screen programs started from the
// shell give its screen back; plain output takes the command window's
// colour.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

class Scrollback : public ZelkorTerminal {
protected:
    // D:\DATA with LONG.ZIP (LONG.TXT, 300 numbered lines) and MANY.ZIP (200
    // members); zelkor ready with it as the source.
    void SetUp() override {
        ZelkorTerminal::SetUp();
        if (HasFatalFailure()) return;
        std::string text;
        for (int i = 1; i <= 300; ++i) text += "Line " + std::to_string(i) + " of the text\r\n";
        Make("home/DATA/LONG.TXT", text);
        const fs::path data = DriveD() / "DATA";
        ASSERT_EQ(RunProgram({"/usr/bin/zip", "-q", "LONG.ZIP", "LONG.TXT"}, data).status, 0);
        std::vector<std::string> zip = {"/usr/bin/zip", "-q", "MANY.ZIP"};
        for (int i = 1; i <= 200; ++i) {
            const std::string name = "M" + std::to_string(i) + ".TXT";
            Make("home/DATA/MEMBERS/" + name, "member " + std::to_string(i) + "\r\n");
            zip.push_back("MEMBERS/" + name);
        }
        ASSERT_EQ(RunProgram(zip, data).status, 0);
        StartReady();
        SetPaths("D:\\DATA", "D:\\DATA");
    }

    // Presses `key` until row 25 shows line 1 of the scroll-back; false if
    // it never does within `presses`.
    bool PageToTheTop(const std::string& key, int presses) {
        for (int i = 0; i < presses; ++i) {
            const std::string marker = Row(25);
            Keys(key);
            const bool moved =
                marker.find("-- line ") == std::string::npos ? WaitForRow(25, "-- line ") : WaitGone(marker);
            if (!moved) return false;
            if (Row(25).find("-- line 1 of ") != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(Scrollback, TypeOfALongTextCanBeReadFromItsFirstLineThenAnyKeyGoesOn) {
    Command(9);
    ASSERT_TRUE(WaitFor("Enter the file to be TYPEd"));
    ASSERT_TRUE(Enter("LONG.TXT"));
    ASSERT_TRUE(WaitFor("Enter the archive this file is in"));
    ASSERT_TRUE(Enter("LONG.ZIP"));
    ASSERT_TRUE(WaitFor("Press any key to continue")) << Screen();
    ASSERT_TRUE(WaitFor("Line 300 of the text")) << Screen();

    // The text's colour is the command window's (14 on 0: bright yellow).
    const std::string colours = ScreenWithColours();
    EXPECT_NE(colours.find("\x1b[93m\x1b[40mLine 2"), std::string::npos) << colours;

    Keys("PageUp");
    ASSERT_TRUE(WaitForRow(25, "-- line ")) << Screen();
    EXPECT_EQ(Screen().find("Line 300 of the text"), std::string::npos) << Screen();
    ASSERT_TRUE(PageToTheTop("PageUp", 20)) << Screen();
    EXPECT_NE(Row(2).find("Line 1 of the text"), std::string::npos) << Screen();
    Keys("Down");
    ASSERT_TRUE(WaitForRow(1, "Line 1 of the text")) << Screen();

    // End is the screen as the command left it, prompt and all.
    Keys("End");
    ASSERT_TRUE(WaitGone("-- line ")) << Screen();
    EXPECT_NE(Screen().find("Line 300 of the text"), std::string::npos) << Screen();
    EXPECT_NE(Screen().find("Press any key to continue"), std::string::npos) << Screen();

    // Any other key ends the wait as before, from the view too.
    Keys("Home");
    ASSERT_TRUE(WaitForRow(25, "-- line 1 of ")) << Screen();
    Keys("x");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
}

TEST_F(Scrollback, ViewOfTwoHundredMembersShowsEveryOne) {
    Command(3);
    ASSERT_TRUE(WaitFor("Enter the archive to be VIEWed"));
    ASSERT_TRUE(Enter("MANY.ZIP"));
    ASSERT_TRUE(WaitFor("Press any key to continue")) << Screen();
    std::set<int> seen;
    auto note = [&] {
        const std::string screen = Screen();
        for (std::size_t at = screen.find("/M"); at != std::string::npos; at = screen.find("/M", at + 1)) {
            const int n = std::atoi(screen.c_str() + at + 2);
            if (n > 0) seen.insert(n);
        }
    };
    note();
    ASSERT_TRUE(PageToTheTop("PageUp", 20)) << Screen();
    for (int page = 0; page < 20 && seen.size() < 200; ++page) {
        note();
        const std::string marker = Row(25);
        Keys("PageDown");
        ASSERT_TRUE(WaitGone(marker)) << Screen();
    }
    note();
    EXPECT_EQ(seen.size(), 200u) << Screen();
    Keys("Escape");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
}

TEST_F(Scrollback, TheShellPagesBackAndFullScreenProgramsGiveItsScreenBack) {
    Command(6);
    ASSERT_TRUE(WaitFor("Type EXIT to return to ZEL-KOR"));
    ASSERT_TRUE(WaitFor("C:\\ZELKOR>"));
    Line("type D:\\DATA\\LONG.TXT");
    ASSERT_TRUE(WaitFor("Line 300 of the text")) << Screen();
    ASSERT_TRUE(WaitForRow(25, "C:\\ZELKOR>")) << Screen();

    // Shift+PgUp pages back; the next ordinary key puts the screen back and
    // reaches the interpreter.
    ASSERT_TRUE(PageToTheTop("S-PageUp", 20)) << Screen();
    EXPECT_NE(Screen().find("Line 1 of the text"), std::string::npos) << Screen();
    Type("ver");
    ASSERT_TRUE(WaitForRow(25, "C:\\ZELKOR>ver")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitForRow(25, "C:\\ZELKOR>")) << Screen();
    // Host programs see host names: from the folder itself.
    Line("D:");
    Line("cd \\DATA");
    auto prompts = [&] {
        const std::string screen = Screen();
        int n = 0;
        for (std::size_t at = screen.find("D:\\DATA>"); at != std::string::npos; at = screen.find("D:\\DATA>", at + 1))
            ++n;
        return n;
    };
    // Polls until the screen holds `n` prompts.
    auto wait_prompts = [&](int n) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; prompts() != n;) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            WaitGone(Screen(), 50ms);  // until the screen changes, briefly
        }
        return true;
    };
    // A cleared screen with one echo on it: "D:\DATA>echo before", "before", a prompt.
    auto clear = [&] {
        Line("cls");
        if (!wait_prompts(1)) return false;
        Line("echo before");
        return WaitFor("\nbefore") && wait_prompts(2);
    };
    ASSERT_TRUE(clear()) << Screen();
    const std::string before = Screen();
    const std::string kept = before.substr(0, before.rfind("D:\\DATA>"));
    for (const char* program : {"less", "vi"}) {
        SCOPED_TRACE(program);
        Line(std::string(program) + " LONG.TXT");
        ASSERT_TRUE(WaitFor("Line 1 of the text")) << Screen();
        ASSERT_TRUE(WaitGone("before")) << Screen();
        Type(std::string(program) == "vi" ? ":q" : "q");
        if (std::string(program) == "vi") Keys("Enter");
        ASSERT_TRUE(WaitGone("Line 1 of the text")) << Screen();
        ASSERT_TRUE(wait_prompts(3)) << Screen();
        // The screen of before, the program's line, a new prompt below.
        const std::string after = Screen();
        EXPECT_EQ(after.substr(0, kept.size()), kept) << after;
        EXPECT_NE(after.find(std::string("D:\\DATA>") + program + " LONG.TXT"), std::string::npos) << after;
        ASSERT_TRUE(clear()) << Screen();
    }
    Line("exit");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
}

}  // namespace
}  // namespace zk::e2e
