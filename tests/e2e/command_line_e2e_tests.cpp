// zelkor from a shell: --help and --version without a terminal, wrong words
// refused before the screen is taken, and the folders of the command line
// in the panes for one run.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

std::string Padded(const std::string& path) { return path + std::string(50 - path.size(), ' '); }
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kZelkor = ZK_BIN_DIR "/zelkor";

using ZelkorCommandLine = dos::testing::World;

// `text` is `pattern` whole, where each # stands for a version number
// (one or more digits and dots).
bool Fits(const std::string& text, const std::string& pattern) {
    std::size_t t = 0;
    for (char p : pattern) {
        if (p != '#') {
            if (t >= text.size() || text[t] != p) return false;
            ++t;
            continue;
        }
        const std::size_t begin = t;
        while (t < text.size() && (std::isdigit(static_cast<unsigned char>(text[t])) || text[t] == '.')) ++t;
        if (t == begin) return false;
    }
    return t == text.size();
}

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
        EXPECT_TRUE(Fits(ran.out, "zelkor 3.0.#\nlibzip #, liblhasa #, libvterm #\n")) << ran.out;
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
        {{"/", (root_ / "home/.hidden").string()},
         "zelkor: " + (root_ / "home/.hidden").string() + ": no drive holds it"},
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

namespace zk::e2e {
namespace {

const char* const kArchivers[] = {"pkzip", "pkunzip", "LHarc", "pkpak", "pkunpak", "pak"};

std::string Archiver(const std::string& name) { return (ZelkorTerminalLibexec() / name).string(); }

using ArchiverConventions = dos::testing::World;

TEST_F(ArchiverConventions, HelpVersionAndWrongWordsAlike) {
    for (const std::string name : kArchivers) {
        const Ran help = RunProgram({Archiver(name), "--help"}, root_);
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(help.out.find("sage"), std::string::npos) << name << help.out;
        EXPECT_NE(help.out.find("Exit status:\n  0  all done\n"), std::string::npos) << name << help.out;
        EXPECT_NE(help.out.find("  4  bad usage\n"), std::string::npos) << name;
        EXPECT_EQ(help.err, "") << name;

        const Ran version = RunProgram({Archiver(name), "--version"}, root_);
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_TRUE(Fits(version.out, name + " (zkarc) 3.0.#\nlibzip #, liblhasa #\n")) << version.out;

        // Named as typed; the usage follows on standard error; nothing on
        // standard output.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--bogus", "X.ZIP"},
              std::vector<std::string>{}}) {
            std::vector<std::string> argv = {Archiver(name)};
            argv.insert(argv.end(), words.begin(), words.end());
            const Ran wrong = RunProgram(argv, root_);
            const std::string what = name + (words.empty() ? "" : " " + words[0]);
            EXPECT_EQ(wrong.status, 4) << what << "\n" << wrong.err;
            EXPECT_EQ(wrong.out, "") << what;
            EXPECT_NE(wrong.err.find("sage"), std::string::npos) << what << "\n" << wrong.err;
            if (!words.empty()) {
                EXPECT_NE(FirstLine(wrong.err).find(" --bogus"), std::string::npos) << what << "\n" << wrong.err;
            }
        }
    }
}

// The line the front end's convert hands an archiver to run after its own
// (the check of the new archive) is taken only as that check: a line that
// would change an archive is not run.
TEST_F(ArchiverConventions, TheLineRunAfterARunIsOnlyTheCheck) {
    std::ofstream(root_ / "A.TXT") << "kept\r\n";
    auto run_then = [&](const std::string& then) {
        const std::string line = "ZK_MEMBER_LIST_FD=3 ZK_THEN=" + ShellQuote(then) + " " +
                                 ShellQuote(Archiver("pkzip")) + " X.ZIP A.TXT 3>THEN.TXT";
        const Ran ran = RunProgram({"bash", "-c", line}, root_);
        std::ifstream in(root_ / "THEN.TXT");
        return std::make_pair(ran.status, std::string(std::istreambuf_iterator<char>(in), {}));
    };
    for (const std::string then : {"pkzip -d X.ZIP A.TXT", "pkunzip -vt X.ZIP out\\", "LHarc d X.ZIP"}) {
        const auto [status, shown] = run_then(then);
        EXPECT_EQ(status, 0) << then;
        EXPECT_EQ(shown, "") << then;
        const Ran listed = RunProgram({Archiver("pkunzip"), "-v", "X.ZIP"}, root_);
        EXPECT_NE(listed.out.find("A.TXT"), std::string::npos) << then << "\n" << listed.out;
    }
    const auto [status, shown] = run_then("pkunzip -vt X.ZIP");
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("  Testing: A.TXT  OK"), std::string::npos) << shown;
}

TEST_F(ArchiverConventions, OneTableOfExitStatuses) {
    // No archive at all: 3 from every reader.
    for (const auto& [name, command] : std::vector<std::pair<std::string, std::string>>{
             {"pkunzip", "-t"}, {"LHarc", "t"}, {"pkunpak", "-t"}, {"pak", "t"}}) {
        const Ran ran = RunProgram({Archiver(name), command, "NONE"}, root_);
        EXPECT_EQ(ran.status, 3) << name << "\n" << ran.out << ran.err;
        EXPECT_NE(ran.err, "") << name << ": the complaint goes to standard error";
    }

    // A ZIP cut short: its test says so, never "No errors detected.".
    Make("in/a.txt", std::string(5000, 'a'));
    Make("in/b.txt", "bee");
    ASSERT_EQ(RunProgram({"/usr/bin/zip", "-q", "-j", (root_ / "CUT.ZIP").string(), (root_ / "in/a.txt").string(),
                          (root_ / "in/b.txt").string()})
                  .status,
              0);
    std::string whole = Slurp(root_ / "CUT.ZIP");
    Make("CUT.ZIP", whole.substr(0, whole.size() - 30));
    const Ran cut = RunProgram({Archiver("pkunzip"), "-t", "CUT.ZIP"}, root_);
    EXPECT_EQ(cut.status, 2) << cut.out << cut.err;
    EXPECT_EQ(cut.out.find("No errors detected."), std::string::npos) << cut.out;

    // Listed and tested in one run (-vt): a member whose data no longer
    // matches its CRC lists as ever, and the test's verdict is the run's.
    std::string bent = whole;
    const std::size_t data = 30 + static_cast<unsigned char>(bent[26]) + static_cast<unsigned char>(bent[28]);
    bent[data + 3] = static_cast<char>(bent[data + 3] ^ 0x55);
    Make("BENT.ZIP", bent);
    const Ran listed = RunProgram({Archiver("pkunzip"), "-v", "BENT.ZIP"}, root_);
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    const Ran both = RunProgram({Archiver("pkunzip"), "-vt", "BENT.ZIP"}, root_);
    EXPECT_EQ(both.status, 2) << both.out << both.err;
    EXPECT_EQ(both.out.substr(0, listed.out.size()), listed.out);
    EXPECT_EQ(both.out.find("No errors detected."), std::string::npos) << both.out;

    // A member of a method we cannot read is refused, unannounced: 2.
    Make("in/new.txt", "stored");
    ASSERT_EQ(
        RunProgram({"/usr/bin/zip", "-q", "-j", "-0", (root_ / "ODD.ZIP").string(), (root_ / "in/new.txt").string()})
            .status,
        0);
    std::string odd = Slurp(root_ / "ODD.ZIP");
    // The method field of the local header (offset 8) and of the central one
    // (10): 98, PPMd, which we do not read (99 would be AES, whose missing
    // extra field makes the archive itself inconsistent).
    const std::size_t central = odd.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    odd[8] = odd[central + 10] = 98;
    Make("ODD.ZIP", odd);
    MakeDir("out");
    const Ran refused = RunProgram({Archiver("pkunzip"), "ODD.ZIP", "out\\"}, root_);
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(refused.out.find("new.txt"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("new.txt: unsupported method"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("damaged"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// Counts the counters drawn in `out` ("NAME  42%" after a \r or a run of
// backspaces) and says whether the line of `label` was wiped before `line`.
struct Counters {
    std::size_t drawn = 0;
    bool wiped_before_line = false;
};
Counters CountersIn(const std::string& out, const std::string& label, const std::string& line, bool own_line) {
    Counters found;
    const auto digit = [&](std::size_t i) { return out[i] >= '0' && out[i] <= '9'; };
    if (own_line) {
        // \r, the label, 1-3 blanks, 1-3 digits, %
        const std::string start = "\r" + label;
        for (std::size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
            std::size_t i = at + start.size(), blanks = 0, digits = 0;
            for (; i < out.size() && out[i] == ' '; ++i) ++blanks;
            for (; i < out.size() && digit(i); ++i) ++digits;
            found.drawn += blanks >= 1 && blanks <= 3 && digits >= 1 && digits <= 3 && i < out.size() && out[i] == '%';
        }
    } else {
        // after a blank or five backspaces, up to 2 more blanks, 1-3 digits, %
        for (std::size_t at = out.find('%'); at != std::string::npos; at = out.find('%', at + 1)) {
            std::size_t i = at, digits = 0, blanks = 0;
            for (; i > 0 && digit(i - 1); --i) ++digits;
            for (; i > 0 && out[i - 1] == ' '; --i) ++blanks;
            const bool backspaces = i >= 5 && out.compare(i - 5, 5, "\b\b\b\b\b") == 0;
            found.drawn += digits >= 1 && digits <= 3 && (blanks >= 1 || backspaces);
        }
    }
    const std::string wipe =
        own_line ? "\r" + std::string(label.size() + 5, ' ') + "\r" + line : "\b\b\b\b\b     \b\b\b\b\b" + line;
    found.wiped_before_line = out.find(wipe) != std::string::npos;
    return found;
}

TEST_F(ArchiverConventions, LongMembersShowACounterOnATerminalOnly) {
    // Sparse files: gigabytes of zeros that take no room, and long enough
    // to pack and unpack that a counter is due (it waits a tenth of a
    // second, and these take seconds).
    for (const auto& [name, size] :
         {std::pair<const char*, std::uintmax_t>{"BIG.DAT", 1ull << 30}, {"MID.DAT", 256ull << 20}}) {
        std::ofstream(root_ / name);
        fs::resize_file(root_ / name, size);
    }
    Make("SMALL.TXT", "small");
    struct Case {
        std::vector<std::string> argv;
        std::string label;  // what the counter follows
        std::string line;   // the member's own words, once it is done
        bool own_line;
        bool piped = true;  // run into a pipe as well
    };
    const std::vector<Case> cases = {
        {{"pkzip", "BIG.ZIP", "BIG.DAT", "SMALL.TXT"}, "  Adding: BIG.DAT", "  Adding: BIG.DAT  Deflating", true},
        // Several members are tested on other threads; one on this.
        {{"pkunzip", "-t", "BIG.ZIP"}, "  Testing: BIG.DAT", "  Testing: BIG.DAT  OK", true},
        {{"pkunzip", "-t", "BIG.ZIP", "BIG.DAT"}, "  Testing: BIG.DAT", "  Testing: BIG.DAT  OK", true, false},
        {{"LHarc", "a", "MID.LZH", "MID.DAT"}, "Freezing: MID.DAT", "  -lh5-", false, false},
        {{"LHarc", "t", "MID.LZH"}, "Testing : MID.DAT", "  OK", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.argv;
        argv[0] = Archiver(argv[0]);
        const std::string what = c.argv[0] + " " + c.argv[1];
        const Ran shown = RunOnTerminal(argv, root_, 120s);
        ASSERT_EQ(shown.status, 0) << what << "\n" << shown.out << shown.err;
        const Counters counters = CountersIn(shown.out, c.label, c.line, c.own_line);
        EXPECT_GE(counters.drawn, 1u) << what << "\n" << shown.out;
        EXPECT_TRUE(counters.wiped_before_line) << what << "\n" << shown.out;

        // Into a pipe (a writer now updates what it made): not a byte of a counter.
        if (!c.piped) continue;
        const Ran piped = RunProgram(argv, root_, 120s);
        ASSERT_EQ(piped.status, 0) << what << "\n" << piped.out << piped.err;
        EXPECT_EQ(piped.out.find_first_of("\r\b"), std::string::npos) << what << "\n" << piped.out;
        EXPECT_EQ(CountersIn(piped.out, c.label, c.line, c.own_line).drawn, 0u) << what << "\n" << piped.out;
    }
}

}  // namespace
}  // namespace zk::e2e
