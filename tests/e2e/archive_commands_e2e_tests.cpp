// The archive commands in a real terminal, on archives made by the era's
// kind of tools (Info-ZIP zip, jlha, arc; PAK by our pak, as nothing else
// writes it), every result read back by an independent extractor (unzip,
// lhasa, nomarch, unar) and compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/e2e/archive_kit.h"
#include "tests/e2e/zelkor_terminal.h"
#include "tests/support/fixtures.h"

namespace zk::e2e {
namespace {

// Fixture for the archive commands: originals_ holds the reference members, in_ and out_ are the
// host side of D:\IN and D:\OUT. Commands work from in_ to out_, and results are compared with
// originals_.
class ArchiveCommands : public ZelkorTerminal {
protected:
    void SetUp() override {
        ZelkorTerminal::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // One missing tool skips the whole test, before any folder is made, because each kind
        // needs its own writer and reader.
        for (const char* tool : {"zip", "unzip", "jlha", "lhasa", "arc", "nomarch", "unar"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        originals_ = MakeDir("originals");
        WriteMemberSet(originals_);
        in_ = MakeDir("home/IN");
        out_ = MakeDir("home/OUT");
    }

    // The member set as an archive of `kind` in D:\IN, made by the
    // independent writer of that kind.
    fs::path Archive(Kind kind, const std::string& base) {
        const fs::path archive = in_ / (base + "." + Extension(kind, true));
        const Ran made = MakeArchiveIndependently(kind, originals_, archive);
        // This has to be EXPECT: the fatal ASSERT macros return without a value and do not compile
        // in a function that returns a path.
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return archive;
    }

    void Start() {
        StartReady();
        SetPaths("D:\\IN", "D:\\OUT");
    }

    // After a command that ends at ProgramStart without a key wait.
    void AwaitIdle() { ASSERT_TRUE(WaitRedrawn(60s)) << Screen(); }

    fs::path originals_, in_, out_;
};

// First leaves the VIEW prompt by answering n, then views one archive of each kind and types one
// member out of it. Both commands only read, so the archives must still be there and the target
// must stay empty at the end.
TEST_F(ArchiveCommands, ViewAndTypeEachKind) {
    for (Kind kind : kAllKinds) Archive(kind, "SHOW");
    Start();
    ASSERT_TRUE(CommandAnswers(3, "Enter the archive to be VIEWed"));
    Keys("Escape");  // the prompt field takes text only; back out through "n"
    Line("");
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("n");
    AwaitIdle();
    for (Kind kind : kAllKinds) {
        // The file on disk is SHOW with an upper-case extension, so typing show requires a match
        // that ignores case.
        const std::string name = "show." + Extension(kind, false);  // case as typed
        SCOPED_TRACE(name);
        Command(3);
        ASSERT_TRUE(WaitFor("Enter the archive to be VIEWed"));
        ASSERT_TRUE(Enter(name));
        ASSERT_TRUE(WaitFor("Press any key to continue")) << Screen();
        const std::string listing = Screen();
        for (const char* member : {"HELLO.TXT", "NOTES.TXT", "DATA.BIN", "README"}) {
            std::string lower = member;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A member may be listed all in upper or all in lower case; a mixed spelling fails.
            EXPECT_TRUE(listing.find(member) != std::string::npos || listing.find(lower) != std::string::npos)
                << member << "\n"
                << listing;
        }
        Keys("F5");  // any key, a function key too
        AwaitIdle();

        Command(9);
        ASSERT_TRUE(WaitFor("Enter the file to be TYPEd"));
        ASSERT_TRUE(Enter("NOTES.TXT"));
        ASSERT_TRUE(WaitFor("Enter the archive this file is in"));
        ASSERT_TRUE(Enter(name));
        ASSERT_TRUE(WaitFor("Press any key to continue")) << Screen();
        // The text as lines: its line ends end rows, never shown as glyphs.
        const std::string text = Screen();
        EXPECT_NE(text.find("\nLine 199 of the notes, much like the one before.\n"), std::string::npos) << text;
        // U+266A is the note that code page 437 shows for byte 13, the carriage return; seeing it
        // would mean line ends were drawn as characters.
        EXPECT_EQ(text.find("\u266A"), std::string::npos) << text;
        Keys("Space");
        AwaitIdle();
    }
    // Reading changed nothing.
    for (Kind kind : kAllKinds) EXPECT_TRUE(fs::exists(in_ / ("SHOW." + Extension(kind, true))));
    EXPECT_TRUE(ListTree(out_).empty());
    EXPECT_EQ(Quit(), 0);
}

TEST_F(ArchiveCommands, FoldSeveralSpecificationsIntoEachKind) {
    // FOLD takes loose files, so the members themselves go into the source folder. LEFT.OUT, added
    // next, matches none of the specifications used below and must stay out of every archive.
    for (const std::string& name : ListTree(originals_)) fs::copy_file(originals_ / name, in_ / name);
    Make("home/IN/LEFT.OUT", "not asked for");
    Start();
    ASSERT_TRUE(CommandAnswers(5, "List each file to be added to the archive:"));
    Keys("Escape");
    Line("");  // an empty first entry ends the list; "n" then leaves
    ASSERT_TRUE(WaitFor("Enter the new archive file name"));
    Line("NONE.ZIP");
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("n");
    AwaitIdle();
    // Answering n must leave no archive behind, not even an empty one.
    EXPECT_FALSE(fs::exists(out_ / "NONE.ZIP"));

    for (Kind kind : kAllKinds) {
        const std::string archive = "NEW." + Extension(kind, true);
        SCOPED_TRACE(archive);
        Command(5);
        // The wildcard takes HELLO.TXT and NOTES.TXT, data.bin tests matching without regard to
        // case, README has no extension, and the empty entry ends the list.
        const std::vector<std::string> specs = {"*.TXT", "data.bin", "README", ""};
        for (std::size_t n = 0; n < specs.size(); ++n) {
            // The prompt counts from 1, so the four entries wait for # 1 to # 4. Waiting for each
            // number keeps an entry from being typed before its prompt is up.
            ASSERT_TRUE(WaitFor("Enter file # " + std::to_string(n + 1) + " :")) << Screen();
            Line(specs[n]);
        }
        ASSERT_TRUE(WaitFor("Enter the new archive file name"));
        ASSERT_TRUE(Enter(archive));
        AwaitIdle();
        ASSERT_TRUE(fs::exists(out_ / archive)) << ListTree(out_).size();
        // Each kind is unpacked into its own folder; leftovers of another kind could hide a
        // missing member.
        const fs::path check = MakeDir("check-" + archive);
        const Ran read = ExtractIndependently(kind, out_ / archive, check);
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_EQ(CompareTreesIgnoringCase(originals_, check), "");
        // The redrawn file listing must show the new archive too: the name padded to 8 columns, a
        // blank, then the extension.
        EXPECT_NE(Screen().find("NEW      " + Extension(kind, true)), std::string::npos) << Screen();
    }
    EXPECT_EQ(Slurp(in_ / "LEFT.OUT"), "not asked for");
    EXPECT_EQ(Quit(), 0);
}

TEST_F(ArchiveCommands, UnfoldEachKindIntoTheTarget) {
    for (Kind kind : kAllKinds) Archive(kind, "PACK");
    Start();
    ASSERT_TRUE(CommandAnswers(10, "Enter the archive to be unFOLDed"));
    Line("PACK.DOC");  // no kind: nothing runs
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("y");
    AwaitIdle();
    EXPECT_TRUE(ListTree(out_).empty());

    for (Kind kind : kAllKinds) {
        const std::string archive = "PACK." + Extension(kind, true);
        SCOPED_TRACE(archive);
        // The target is emptied for each kind. Otherwise members unfolded from the previous
        // archive would satisfy the comparison even if this one gave nothing.
        fs::remove_all(out_);
        fs::create_directories(out_);
        Command(10);
        ASSERT_TRUE(WaitFor("Enter the archive to be unFOLDed"));
        ASSERT_TRUE(Enter(archive));
        AwaitIdle();
        // The comparison also reports unexpected files, so work files left in the target fail
        // here.
        EXPECT_EQ(CompareTreesIgnoringCase(originals_, out_), "");
        EXPECT_TRUE(fs::exists(in_ / archive)) << "unfold keeps its archive";
    }
    EXPECT_EQ(Quit(), 0);
}

// One conversion to try: the key that picks it in the menu, and the kinds it reads and writes.
struct Conversion {
    char choice;
    Kind from;
    Kind to;
};

TEST_F(ArchiveCommands, ConvertOneArchiveAcrossKinds) {
    // Every kind is written once and read once.
    const Conversion conversions[] = {
        {'a', Kind::Zip, Kind::Arc}, {'f', Kind::Lzh, Kind::Zip}, {'h', Kind::Pak, Kind::Lzh},
        {'k', Kind::Arc, Kind::Pak}, {'c', Kind::Arc, Kind::Zip},
    };
    for (const Conversion& c : conversions) {
        // The choice letter becomes part of the base name, which keeps the two Arc sources apart
        // as ONEk and ONEc.
        Archive(c.from, std::string("ONE") + c.choice);
    }
    Start();
    ASSERT_TRUE(CommandAnswers(4, "(m) ESC"));
    Keys("Escape");  // ignored; only m leaves
    // The menu shows a small m; the capital must work as well.
    Keys("M");
    AwaitIdle();

    for (const Conversion& c : conversions) {
        const std::string from = std::string("ONE") + c.choice + "." + Extension(c.from, true);
        // Only the source name is typed. The program derives the target name: the base stays as
        // typed, here ONEa for choice a, and the new extension is expected in lower case, which
        // matters on a host that tells case apart.
        const std::string to = std::string("ONE") + c.choice + "." + Extension(c.to, false);
        SCOPED_TRACE(from + " -> " + to);
        Command(4);
        ASSERT_TRUE(WaitFor("(m) ESC"));
        Type(std::string(1, c.choice));
        ASSERT_TRUE(WaitFor(" Conversion:"));
        ASSERT_TRUE(Enter(from));
        AwaitIdle();
        ASSERT_TRUE(fs::exists(out_ / to)) << Screen();
        // The result is unpacked by a tool other than the program, so a writer and reader that
        // share the same mistake cannot pass together.
        const fs::path check = MakeDir(std::string("check-") + c.choice);
        const Ran read = ExtractIndependently(c.to, out_ / to, check);
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_EQ(CompareTreesIgnoringCase(originals_, check), "");
        EXPECT_FALSE(fs::exists(in_ / from)) << "a converted archive is deleted";
    }
    // Nothing called convert may remain in the root of drive C: once the conversions are done.
    EXPECT_FALSE(fs::exists(DriveC() / "convert"));
    EXPECT_EQ(Quit(), 0);
}

// One wildcard entry must convert both ZIP archives, delete their sources and leave the LZH
// archive alone.
TEST_F(ArchiveCommands, ConvertAllArchivesOfAKind) {
    Archive(Kind::Zip, "FIRST");
    Archive(Kind::Zip, "SECOND");
    const fs::path lzh = Archive(Kind::Lzh, "OTHER");
    Start();
    ASSERT_TRUE(CommandAnswers(4, "(m) ESC"));
    Type("e");  // ZIP > LZH
    ASSERT_TRUE(WaitFor("ZIP --> LZH Conversion:"));
    // Typed in lower case although the files end in .ZIP, so the wildcard must ignore case too.
    ASSERT_TRUE(Enter("*.zip"));
    AwaitIdle();
    for (const char* base : {"FIRST", "SECOND"}) {
        SCOPED_TRACE(base);
        // Each result keeps the base name of its own source, so a wildcard yields one archive per
        // match, not a merged one.
        const fs::path made = out_ / (std::string(base) + ".lzh");
        ASSERT_TRUE(fs::exists(made)) << ListTree(out_).size();
        const fs::path check = MakeDir(std::string("check-") + base);
        const Ran read = ExtractIndependently(Kind::Lzh, made, check);
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_EQ(CompareTreesIgnoringCase(originals_, check), "");
        EXPECT_FALSE(fs::exists(in_ / (std::string(base) + ".ZIP")));
    }
    EXPECT_TRUE(fs::exists(lzh)) << "an archive of another kind is left alone";
    // The work files are gone from C:\ZELKOR.
    for (const std::string& name : ListTree(HomeDir())) {
        EXPECT_TRUE(name == "zk30.cfg") << name;
    }
    EXPECT_EQ(Quit(), 0);
}

// A name without wildcards names one member, however many differ from it
// only in case: the one of exactly that name, else the first the name
// takes; names alike but for case are three members, not one.
TEST_F(ArchiveCommands, DeletingAPlainNameRemovesOneMemberOfItsCaseVariants) {
    // The three names differ only in case, so this needs a host file system that tells case apart.
    // The programs are run directly here, without the terminal.
    const fs::path variants = MakeDir("variants");
    for (const char* name : {"README.TXT", "readme.txt", "ReadMe.Txt"}) std::ofstream(variants / name) << name;
    // Each entry gives the delete and list commands as a program name followed by its switches.
    // They are split at blanks, and the first word is then replaced by its full path under
    // Libexec().
    const struct {
        Kind kind;
        std::string del, list;
    } kinds[] = {
        {Kind::Zip, "pkzip -d", "pkunzip -v"}, {Kind::Lzh, "LHarc d", "LHarc l"}, {Kind::Arc, "pkpak d", "pkunpak -v"}};
    const auto words = [](const std::string& line) {
        std::vector<std::string> split;
        std::stringstream in(line);
        for (std::string word; in >> word;) split.push_back(word);
        return split;
    };
    for (const auto& k : kinds) {
        // readme.txt is the exact name of one member; Readme.txt equals none of the three and
        // tests the fallback to the first match.
        for (const std::string typed : {"readme.txt", "Readme.txt"}) {
            SCOPED_TRACE(k.del + " " + typed);
            const fs::path archive = in_ / ("V." + Extension(k.kind, true));
            // Archivers add to an archive that already exists, so each round removes the old one
            // and starts again with three members.
            fs::remove(archive);
            ASSERT_EQ(MakeArchiveIndependently(k.kind, variants, archive).status, 0);
            std::vector<std::string> argv = words(k.del);
            argv[0] = (Libexec() / argv[0]).string();
            argv.push_back(OnDriveZ(archive));
            argv.push_back(typed);
            const Ran deleted = RunProgram(argv);
            EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
            std::vector<std::string> list = words(k.list);
            list[0] = (Libexec() / list[0]).string();
            list.push_back(OnDriveZ(archive));
            const Ran listed = RunProgram(list);
            // A multiset counts a name listed twice as two, where a set would hide it. Other words
            // of the listing are ignored, so its layout does not matter.
            std::multiset<std::string> left;
            for (const std::string& word : words(listed.out)) {
                if (word == "README.TXT" || word == "readme.txt" || word == "ReadMe.Txt") left.insert(word);
            }
            // Three members less one. For Readme.txt only this count is checked, not which member
            // went.
            EXPECT_EQ(left.size(), 2u) << listed.out;
            // The name as it stands in the archive is that member.
            if (typed == "readme.txt") {
                EXPECT_EQ(left.count("readme.txt"), 0u) << listed.out;
            }
        }
    }
}

}  // namespace
}  // namespace zk::e2e

namespace zk::e2e {
namespace {

// The era's own archives (read in place through a drive of their own):
// each one unfolded with F10 gives every member with the SHA-256 the
// fixtures' list records.
TEST_F(ArchiveCommands, UnfoldTheErasArchivesByteForByte) {
    // Expected hashes come from MEMBERS.tsv, found ones from sha256sum run on the unfolded files;
    // both go into maps from member name to hash, which are compared whole.
    const fs::path fixtures = zk::testing::EraFixtures();
    ZK_NEED_FIXTURE(fixtures / "MEMBERS.tsv");
    if (!HaveTool("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
    // archive -> (member base name, upper case) -> sha256
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::ifstream list(fixtures / "MEMBERS.tsv");
    for (std::string line; std::getline(list, line);) {
        // With no tab in the line, tab + 1 wraps round to 0 and the second search finds nothing
        // either, so the check below covers both cases.
        const auto tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        if (tab == std::string::npos || tab2 == std::string::npos) continue;
        const std::string archive = line.substr(0, tab);
        // The second column says how the archive is used; only rows where it begins with "extract"
        // carry expectations for this test.
        if (!line.substr(tab + 1, tab2 - tab - 1).starts_with("extract")) continue;
        // The rest of the row lists members separated by semicolons, each with fields separated by
        // bars: the name first, the hash last. Entries with fewer than four fields are passed
        // over.
        std::istringstream members(line.substr(tab2 + 1));
        for (std::string member; std::getline(members, member, ';');) {
            std::vector<std::string> fields;
            std::istringstream parts(member);
            for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
            if (fields.size() < 4) continue;
            auto trim = [](std::string s) {
                // An all-blank text is handled too: this call empties it, and in the next one npos
                // + 1 becomes 0.
                s.erase(0, s.find_first_not_of(' '));
                s.erase(s.find_last_not_of(" \r\n") + 1);
                return s;
            };
            std::string name = trim(fields[0]);
            // Keeps what follows the last slash; without a slash npos + 1 is 0 and the whole name
            // stays.
            name = name.substr(name.find_last_of('/') + 1);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            expected[archive][name] = trim(fields.back());
        }
    }
    const std::vector<std::string> archives = {
        "pkzip1x/SHRUNK.ZIP",         "pkzip1x/imploding-4Kdict-2trees.zip",
        "lharc113/lh1.lzh",           "lha213/lh5.lzh",
        "lharc113/subdir.lzh",        "arc-era/cpm.arc",
        "arc-era/squashed.arc",       "pak251/license.pak",
        "pak251/license_crushed.pak",
    };
    StartReady();
    // The link turns the fixture folder into drive F:, and it has to exist before SetPaths names
    // that drive.
    fs::create_symlink(fixtures, DriveLink('f'));
    SetPaths("F:", "D:\\OUT");
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        // Checked first because expected[archive] further down would otherwise quietly add an
        // empty entry for an unknown archive.
        ASSERT_TRUE(expected.contains(archive)) << "not in MEMBERS.tsv";
        fs::remove_all(out_);
        fs::create_directories(out_);
        std::string typed = archive;
        // The list uses slashes, the prompt takes a DOS path: arc-era/cpm.arc is typed as
        // arc-era\cpm.arc.
        std::replace(typed.begin(), typed.end(), '/', '\\');
        Command(10);
        ASSERT_TRUE(WaitFor("Enter the archive to be unFOLDed"));
        ASSERT_TRUE(Enter(typed));
        AwaitIdle();
        std::map<std::string, std::string> found;
        for (const std::string& name : ListTree(out_)) {
            // ListTree marks folders with a trailing slash; they have no hash.
            if (name.ends_with("/")) continue;
            const Ran sum = RunProgram({"/usr/bin/sha256sum", (out_ / name).string()});
            std::string base = fs::path(name).filename().string();
            std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
            // sha256sum prints 64 hex digits and then the file name. The key is the upper-case
            // base name, as in the expected map, so members in subfolders match without their
            // folder.
            found[base] = sum.out.substr(0, 64);
        }
        // Comparing whole maps catches missing and surplus members as well as changed bytes.
        EXPECT_EQ(found, expected[archive]);
    }
    EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace zk::e2e
