// zelkor from a shell: --help and --version without a terminal, wrong words
// refused before the screen is taken, and the folders of the command line
// in the panes for one run.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

std::string Padded(const std::string& path) { return path + std::string(50 - path.size(), ' '); }
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kZelkor = ZK_BIN_DIR "/zelkor";

using ZelkorCommandLine = dos::testing::World;

TEST_F(ZelkorCommandLine, HelpAndVersionNeedNoTerminal) {
    for (const char* help : {"--help", "-h"}) {
        const Ran ran = RunProgram({kZelkor, help});
        EXPECT_EQ(ran.status, 0) << help << ran.err;
        EXPECT_TRUE(ran.out.starts_with("Usage: zelkor [SOURCE [TARGET]]\n")) << ran.out;
        EXPECT_EQ(ran.err, "");
    }
    for (const char* version : {"--version", "-V"}) {
        const Ran ran = RunProgram({kZelkor, version});
        EXPECT_EQ(ran.status, 0) << version << ran.err;
        EXPECT_TRUE(std::regex_search(
            ran.out, std::regex(R"(^zelkor 3\.0\.[0-9]+\nlibzip [0-9.]+, liblhasa [0-9.]+, libvterm [0-9.]+\n$)")))
            << ran.out;
    }
    EXPECT_FALSE(fs::exists(root_ / "config" / "zelkor")) << "--help touched the drive map";
}

TEST_F(ZelkorCommandLine, WrongWordsAreRefusedBeforeTheScreen) {
    MakeDir("home/.hidden");
    Make("home/file.txt", "not a folder");
    const struct {
        std::vector<std::string> words;
        std::string first_line;
    } cases[] = {
        {{"--bogus"}, "zelkor: unknown option --bogus"},
        {{"-x", "/tmp"}, "zelkor: unknown option -x"},
        {{"/", "/", "/"}, "zelkor: too many folders: /"},
        {{(root_ / "home/none").string()}, "zelkor: " + (root_ / "home/none").string() + ": no such folder"},
        {{(root_ / "home/file.txt").string()}, "zelkor: " + (root_ / "home/file.txt").string() + ": no such folder"},
        {{"D:\\NONE"}, "zelkor: D:\\NONE: no such folder"},
        {{"Q:\\"}, "zelkor: Q:\\: no such drive"},
        {{"/", (root_ / "home/.hidden").string()}, "zelkor: " + (root_ / "home/.hidden").string() + ": no drive holds it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kZelkor};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const Ran ran = RunProgram(argv, root_);
        EXPECT_EQ(ran.status, 2) << c.first_line << "\n" << ran.err;
        EXPECT_EQ(ran.out, "") << c.first_line;
        EXPECT_TRUE(FirstLine(ran.err).starts_with(c.first_line)) << ran.err;
        EXPECT_TRUE(fs::is_empty(root_ / "runtime")) << c.first_line << ": the session file stays behind";
    }
    // An unknown option is followed by the usage.
    const Ran bogus = RunProgram({kZelkor, "--bogus"});
    EXPECT_NE(bogus.err.find("\nUsage: zelkor"), std::string::npos) << bogus.err;
}

using StartFolders = ZelkorTerminal;

TEST_F(StartFolders, PanesShowTheCommandLineFoldersForThisRunOnly) {
    Make("home/old/OLDFILE.TXT", "old");
    Make("home/media/stick/in/STICK.TXT", "stick");
    Start();  // the first start makes the drive map and zk30.cfg
    ASSERT_TRUE(WaitReady()) << Screen();
    ASSERT_EQ(Quit(), 0);
    Tmux("kill-server");
    fs::remove(root_ / "stty");
    // E: lies inside D: (= $HOME): the longer root wins.
    fs::create_directory_symlink(root_ / "home/media/stick", DriveLink('e'));
    const std::string saved = Padded("C:\\ZELKOR") + Padded("C:\\ZELKOR");
    ASSERT_EQ(Slurp(HomeDir() / "zk30.cfg"), saved);

    zelkor_arguments_ = {(root_ / "home/old").string(), (root_ / "home/media/stick/in").string()};
    StartReady();
    EXPECT_TRUE(WaitForRow(4, "» D:\\OLD «")) << Screen();
    EXPECT_NE(Screen().find("» E:\\IN «"), std::string::npos) << Screen();
    EXPECT_NE(Row(3).find("OLDFILE  TXT"), std::string::npos) << Screen();
    EXPECT_NE(Row(15).find("STICK    TXT"), std::string::npos) << Screen();
    // Not saved by showing them; a restart (the palette key) keeps them.
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), saved);
    Command(1);
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    EXPECT_TRUE(WaitForRow(4, "» D:\\OLD «")) << Screen();

    // F8 exchanges what the panes show and saves it, as it always does.
    Command(8);
    ASSERT_TRUE(WaitForRow(4, "» E:\\IN «")) << Screen();
    ASSERT_TRUE(WaitRedrawn());
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("E:\\IN") + Padded("D:\\OLD"));

    // A Linux path typed at F2 is the drive whose root holds it.
    SetPaths((root_ / "home/old").string(), "d:\\media");
    EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), Padded("D:\\OLD") + Padded("D:\\MEDIA"));
    EXPECT_TRUE(WaitForRow(4, "» D:\\OLD «")) << Screen();
    EXPECT_EQ(Quit(), 0);
    EXPECT_EQ(Slurp(root_ / "zelkor.err"), "");
}

}  // namespace
}  // namespace zk::e2e
