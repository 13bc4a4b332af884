// The front end on terminals that are not UTF-8, and the keys a PC keyboard
// has beyond the plain ones: what a user meets in tmux.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

using TerminalLocaleAndKeys = ZelkorTerminal;

// Everything zelkor writes to its terminal, through script(1) between the
// pane and the program: the pane's script runs itself again under script.
const std::string kRecordTerminal = "[ -n \"$ZK_RECORDED\" ] || ZK_RECORDED=1 exec script -qfc ./run.sh terminal.log";

TEST_F(TerminalLocaleAndKeys, UnderLangCTheFramesAreLineDrawingAndOnlyAsciiReachesTheTerminal) {
    if (!zk::testing::HaveTool("script")) GTEST_SKIP() << "script(1) is not installed";
    Start({{"LC_ALL", "C"}, {"LANG", "C"}}, kRecordTerminal);
    ASSERT_TRUE(WaitReady()) << Screen();
    EXPECT_NE(Screen().find("[Source]"), std::string::npos) << Screen();
    Command(2);
    ASSERT_TRUE(WaitFor("<< SET DEFAULTS MENU >>")) << Screen();
    Keys("c");
    ASSERT_TRUE(WaitFor("Target Drive & Path")) << Screen();
    Line("D:\\\xc3\xa9t\xc3\xa9");  // typed on a UTF-8 keyboard all the same
    ASSERT_TRUE(WaitFor("CORRECT ?")) << Screen();
    Keys("n");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    EXPECT_EQ(Quit(), 0);

    const std::string sent = Slurp(root_ / "terminal.log");
    ASSERT_NE(sent.find(" R E A D Y "), std::string::npos) << sent;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(sent[i]), 0x80)
            << "at " << i << ": " << sent.substr(i < 40 ? 0 : i - 40, 80);
    }
    // xterm's line drawing (smacs ESC ( 0, rmacs ESC ( B) for the frames:
    // the corner, the title, the double line as a single one, the corner.
    EXPECT_NE(sent.find("\x1b(0l\x1b(B[Source]\x1b(0qqqqqqk"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\x1b(0l\x1b(B[Zel-Kor 3.0]\x1b(0qqq"), std::string::npos) << sent;
    // The scroll column: arrows xterm does not draw become ^ and v, the shade
    // its checker board.
    EXPECT_NE(sent.find("^"), std::string::npos);
    EXPECT_NE(sent.find("\x1b(0a"), std::string::npos);
}

// A terminal of ISO-8859-1: the locale built here (localedef into a folder
// of the test's own), the keys typed as its bytes.
TEST_F(TerminalLocaleAndKeys, InALatin1LocaleTheScreenAndTheKeysAreLatin1) {
    if (!zk::testing::HaveTool("script") || !zk::testing::HaveTool("localedef"))
        GTEST_SKIP() << "script(1) or localedef is not installed";
    const fs::path locales = root_ / "locales";
    fs::create_directories(locales);
    if (RunProgram({"localedef", "-i", "en_US", "-f", "ISO-8859-1", (locales / "en_US.ISO-8859-1").string()}, {}, 60s)
            .status != 0) {
        GTEST_SKIP() << "localedef cannot build en_US.ISO-8859-1 (no locale sources)";
    }
    Start({{"LOCPATH", locales.string()}, {"LC_ALL", "en_US.ISO-8859-1"}, {"LANG", "en_US.ISO-8859-1"}},
          kRecordTerminal);
    ASSERT_TRUE(WaitReady()) << Screen();
    Command(2);
    ASSERT_TRUE(WaitFor("<< SET DEFAULTS MENU >>")) << Screen();
    Keys("c");
    ASSERT_TRUE(WaitFor("Target Drive & Path")) << Screen();
    Tmux("send-keys -H 44 3a 5c e9 74 e9");  // D:\ and "ete" with acute accents, in Latin-1
    Keys("Enter");
    ASSERT_TRUE(WaitFor("CORRECT ?")) << Screen();
    Keys("n");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    EXPECT_EQ(Quit(), 0);

    const std::string sent = Slurp(root_ / "terminal.log");
    ASSERT_NE(sent.find(" R E A D Y "), std::string::npos) << sent;
    EXPECT_NE(sent.find("\x1b(0l\x1b(B[Source]\x1b(0qqqqqqk"), std::string::npos) << sent;
    // The guillemets round the paths; the two letters typed, echoed one by one.
    EXPECT_NE(sent.find("\xbb"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\xab"), std::string::npos) << sent;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\xe9'), 2) << sent;
    // Nothing of UTF-8 (its lead bytes for these letters and the frames)
    // nor a C1 control reaches the terminal.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto byte = static_cast<unsigned char>(sent[i]);
        ASSERT_FALSE(byte == 0xc2 || byte == 0xc3 || byte == 0xe2 || (byte >= 0x80 && byte < 0xa0))
            << "at " << i << ": " << sent.substr(i < 40 ? 0 : i - 40, 80);
    }
}

TEST_F(TerminalLocaleAndKeys, AltLettersAndModifiedFunctionKeysAreNoCommands) {
    StartReady();
    // In the source pane, then in the main window: Alt+X and Alt+Y are no
    // exit question and no answer, Shift+F1 and Ctrl/Alt+F1 no palette
    // toggle, Ctrl+arrows no scrolling. Had any of them acted, F2 would
    // meet the exit question or a pane (a toggle gives the focus back to the
    // source pane) and the setup menu would not open.
    for (const char* key : {"M-x", "M-y", "S-F1", "C-Down", "M-Up", "S-F5"}) Keys(key);
    Keys("Tab");
    for (const char* key : {"M-x", "M-y", "M-1", "S-F1", "C-F1", "M-F1", "C-Left", "C-PageDown"}) Keys(key);
    FunctionKey(2);
    ASSERT_TRUE(WaitFor("<< SET DEFAULTS MENU >>")) << Screen();
    EXPECT_EQ(Screen().find("Exit ZEL-KOR ?"), std::string::npos) << Screen();
    EXPECT_NE(ScreenWithColours().find("\x1b[31m\xe2\x95\x92[Target]"), std::string::npos)
        << "the colour palette's frames\n"
        << ScreenWithColours();
    Keys("Escape");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    EXPECT_EQ(Quit(), 0);
}

TEST_F(TerminalLocaleAndKeys, TypeShowsControlBytesAsTheirGlyphs) {
    Make("home/CTL.TXT", std::string("A\x01\x02\x03\x04\x0b\x0c\x0e\x0f\x1fZ\r\n", 14));
    StartReady();
    if (!CommandAnswers(6, "Type EXIT to return to ZEL-KOR")) GTEST_SKIP() << "F6 shell is not built yet";
    ASSERT_TRUE(WaitFor("C:\\ZELKOR>")) << Screen();
    Line("type D:\\CTL.TXT");
    ASSERT_TRUE(
        WaitFor("A\xe2\x98\xba\xe2\x98\xbb\xe2\x99\xa5\xe2\x99\xa6\xe2\x99\x82\xe2\x99\x80"
                "\xe2\x99\xab\xe2\x98\xbc\xe2\x96\xbcZ"))
        << Screen();
    Line("EXIT");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace zk::e2e
