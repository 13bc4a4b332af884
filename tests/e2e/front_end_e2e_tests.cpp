// The front end as a user meets it: first start, the paths set with F2 and
// exchanged with F8, the palette key, the shell and the wide listing, the
// exit question, and the terminal left as it was found.
#include <gtest/gtest.h>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

std::string Padded(const std::string& path) { return path + std::string(50 - path.size(), ' '); }

using FrontEnd = ZelkorTerminal;

TEST_F(FrontEnd, FirstStartMakesItsHomeAndSettingsAndEndsCleanly) {
    StartReady();
    EXPECT_TRUE(fs::is_directory(HomeDir()));
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("C:\\ZELKOR") + Padded("C:\\ZELKOR"));
    const std::string screen = Screen();
    EXPECT_NE(screen.find("» C:\\ZELKOR «"), std::string::npos) << screen;
    EXPECT_NE(Row(4).find("ZK30     CFG"), std::string::npos) << screen;
    // The listing files are read and deleted before the panes show.
    EXPECT_FALSE(fs::exists(HomeDir() / "Source.dat"));
    EXPECT_FALSE(fs::exists(HomeDir() / "Target.dat"));
    EXPECT_TRUE(AlternateScreenOn());

    // The exit question takes only y or n, in either case.
    Keys("Escape");
    ASSERT_TRUE(WaitFor("Exit ZEL-KOR ?"));
    Keys("Escape F3 x Enter");
    Keys("N");
    ASSERT_TRUE(WaitGone("Exit ZEL-KOR ?"));
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(Quit(), 0);

    const std::string stty = SttyAfter();
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_FALSE(AlternateScreenOn());
    EXPECT_TRUE(fs::is_empty(root_ / "runtime")) << "the session file stays behind";
    EXPECT_TRUE(OurProcesses().empty());
    EXPECT_EQ(Slurp(root_ / "zelkor.err"), "");
}

TEST_F(FrontEnd, SetupShowsRealFoldersAndSwapExchangesThem) {
    Make("home/IN/HELLO.TXT", "hello");
    Make("home/IN/Long name.doc", "long");
    MakeDir("home/IN/SUBDIR");
    Make("home/OUT/RESULT.ZIP", "zip?");
    StartReady();
    SetPaths("d:\\in", "D:\\OUT");
    // Saved upper-cased, each field padded to 50.
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("D:\\IN") + Padded("D:\\OUT"));
    std::string screen = Screen();
    EXPECT_NE(Row(3).find("HELLO    TXT"), std::string::npos) << screen;
    EXPECT_NE(Row(4).find("LONGNA~1 DOC"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("SUBDIR"), std::string::npos) << "folders are not pane entries\n" << screen;
    EXPECT_NE(Row(15).find("RESULT   ZIP"), std::string::npos) << screen;

    // "n" at CORRECT ? keeps the file as it was.
    Command(2);
    ASSERT_TRUE(WaitFor("<< SET DEFAULTS MENU >>"));
    Keys("c");
    ASSERT_TRUE(WaitFor("Target Drive & Path"));
    Line("D:\\NOWHERE");
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("n");
    ASSERT_TRUE(WaitRedrawn());
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("D:\\IN") + Padded("D:\\OUT"));

    Command(8);
    ASSERT_TRUE(WaitForRow(4, "» D:\\OUT «")) << Screen();
    ASSERT_TRUE(WaitRedrawn());
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("D:\\OUT") + Padded("D:\\IN"));
    screen = Screen();
    EXPECT_NE(Row(3).find("RESULT   ZIP"), std::string::npos) << screen;
    EXPECT_NE(Row(15).find("HELLO    TXT"), std::string::npos) << screen;
    Command(8);
    ASSERT_TRUE(WaitForRow(4, "» D:\\IN «")) << Screen();
    ASSERT_TRUE(WaitRedrawn());
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("D:\\IN") + Padded("D:\\OUT"));
    EXPECT_EQ(Quit(), 0);
}

TEST_F(FrontEnd, PaletteKeySwitchesTheColoursOnScreen) {
    StartReady();
    // AccentColor 12 (bright red, red and blue swapped) on READY at start.
    EXPECT_NE(ScreenWithColours().find("\x1b[91m R E A D Y "), std::string::npos);
    EXPECT_NE(Screen().find("F1=MONO "), std::string::npos);
    Command(1);
    ASSERT_TRUE(WaitFor("F1=COLOR"));
    ASSERT_TRUE(WaitReady());
    std::string colours = ScreenWithColours();
    EXPECT_NE(colours.find("\x1b[97m R E A D Y "), std::string::npos) << colours;
    EXPECT_EQ(colours.find("\x1b[91m"), std::string::npos) << "no bright red is left";
    Command(1);
    ASSERT_TRUE(WaitFor("F1=MONO "));
    ASSERT_TRUE(WaitReady());
    colours = ScreenWithColours();
    EXPECT_NE(colours.find("\x1b[91m R E A D Y "), std::string::npos) << colours;
    EXPECT_EQ(Quit(), 0);
}

TEST_F(FrontEnd, ShellChangesDriveAndTheProgramFollows) {
    StartReady();
    ASSERT_TRUE(CommandAnswers(6, "Type EXIT to return to ZEL-KOR"));
    ASSERT_TRUE(WaitFor("C:\\ZELKOR>")) << Screen();
    Line("D:");
    ASSERT_TRUE(WaitFor("D:\\>")) << Screen();
    Line("EXIT");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    // HomeDir follows the current drive: D:\ZELKOR, made with its settings.
    EXPECT_TRUE(fs::exists(DriveD() / "ZELKOR" / "zk30.cfg"));
    EXPECT_EQ(Slurp(DriveD() / "ZELKOR" / "zk30.cfg"), Padded("D:\\ZELKOR") + Padded("D:\\ZELKOR"));
    EXPECT_NE(Screen().find("» D:\\ZELKOR «"), std::string::npos) << Screen();
    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(OurProcesses().empty());
}

TEST_F(FrontEnd, WideListingOfEitherPath) {
    Make("home/IN/ALPHA.TXT", "a");
    Make("home/OUT/OMEGA.TXT", "o");
    StartReady();
    SetPaths("D:\\IN", "D:\\OUT");
    ASSERT_TRUE(CommandAnswers(7, "(a) SOURCE     (b) TARGET     (c) ESCAPE"));
    Keys("Escape");  // only c escapes
    Keys("b");
    ASSERT_TRUE(WaitFor("Press any key to continue")) << Screen();
    EXPECT_NE(Screen().find("OMEGA.TXT"), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find("ALPHA"), std::string::npos) << Screen();
    Keys("Up");
    ASSERT_TRUE(WaitRedrawn());
    Command(7);
    ASSERT_TRUE(WaitFor("(c) ESCAPE"));
    Keys("C");
    ASSERT_TRUE(WaitRedrawn());
    EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace zk::e2e
