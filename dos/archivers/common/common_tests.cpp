/*
 * Checks the shared archiver helpers against real files, processes and streams: member path
 * cleaning, DOS time stamps, extraction, spec expansion, the progress counter, the bit reader and
 * the spool. Tests that touch the disk build on Scratch, which makes a fresh root_ and points the
 * environment into it; ExpandSpecsTest adds a small drive tree on top. The progress test drives
 * time through the global g_now, which it resets before each counter is made. The bit reader tests
 * run one body over both bit orders and both kinds of source, comparing with a plain list of bits
 * worked out separately.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "dos/archivers/common/bit_reader.h"
#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/extract_target.h"
#include "dos/archivers/common/inputs.h"
#include "dos/archivers/common/progress.h"
#include "dos/archivers/common/spool.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"

#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, closed at the end of its statement, so
// the data can be read back as soon as this returns.
void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A private folder per test, kept when the test fails; HOME and the XDG
// folders point into it so nothing of the real user is touched.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zk-common-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            fs::create_directories(root_ / name);
            ::setenv(name, (root_ / name).c_str(), 1);
        }
        ::unsetenv("ZK_DOS_SESSION");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root_);
    }
    fs::path root_;
};

TEST(CleanMemberPath, RemovesEverythingThatLeadsOut) {
    struct Case {
        const char* name;
        bool flatten;
        const char* want;  // nullptr: nothing left
    };
    // A ".." is dropped, not resolved: "a\..\b/./c" keeps its "a" and gives "a/b/c". Both slashes
    // separate, and a drive letter goes whether or not a slash follows it. Flattening keeps the
    // last part only, and a name with no part left gives no value.
    const Case cases[] = {
        {"README.TXT", false, "README.TXT"},
        {"../../evil.txt", false, "evil.txt"},
        {"/etc/x", false, "etc/x"},
        {"C:\\x", false, "x"},
        {"c:x", false, "x"},
        {"a\\..\\b/./c", false, "a/b/c"},
        {"a\\b/c", true, "c"},
        {"\\\\server\\share\\f", false, "server/share/f"},
        {"..", false, nullptr},
        {"", false, nullptr},
        {"C:\\", true, nullptr},
    };
    for (const auto& c : cases) {
        auto got = zkarc::CleanMemberPath(c.name, c.flatten);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.name << " gave " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("<none>"), c.want) << c.name;
        }
    }
}

TEST(DosDateTime, RoundTripsInLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-22 12:25:30
    std::uint32_t packed = ((46u << 9 | 12u << 5 | 22u) << 16) | (12u << 11 | 25u << 5 | 15u);
    auto when = zkarc::FromDosDateTime(packed);
    EXPECT_EQ(zkarc::ToDosDateTime(when), packed);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when).time_since_epoch());
    // The round trip alone would also pass if both directions were off by the same zone shift; the
    // absolute count rules that out.
    EXPECT_EQ(seconds.count(), 1797942330);
    // 1975-01-01: before 1980 there is no DOS time: the earliest one stands in.
    auto old = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(157766400));
    // Year field 0, month 1, day 1 and a zero time word: 1980-01-01 00:00:00.
    EXPECT_EQ(zkarc::ToDosDateTime(old), (1u << 5 | 1u) << 16);
    // An odd second is kept as the even one before it; after 2107, the
    // last second DOS can hold stands in.
    EXPECT_EQ(zkarc::DosDateTimeFromUnix(1797942331), packed);
    // 4354819200 is 2108-01-01 00:00:00 UTC, the first second past the range.
    EXPECT_EQ(zkarc::DosDateTimeFromUnix(4354819200), zkarc::kLatestDosTime);
    const zkarc::DosFields latest = zkarc::UnpackDosDateTime(zkarc::kLatestDosTime);
    EXPECT_EQ(std::vector<unsigned>({latest.year, latest.month, latest.day, latest.hour, latest.minute, latest.second}),
              std::vector<unsigned>({2107, 12, 31, 23, 59, 58}));
}

using ExtractTargetTest = Scratch;

TEST_F(ExtractTargetTest, WritesOnlyOnCommitWithTheDosTime) {
    fs::path target = root_ / "out";
    fs::create_directories(target);
    zkarc::ExtractTarget out(target.string(), zkarc::OverwriteMode::Never);
    std::string why;
    {
        // Neither SUB nor DEEP exists yet; the folders on the way are made by the target. The
        // inner block ends the file object's life before the result is checked.
        auto file = out.Create("SUB/DEEP/A.TXT", why);
        ASSERT_TRUE(file) << why;
        ASSERT_TRUE(file->Write("hello", 5));
        EXPECT_FALSE(fs::exists(target / "SUB/DEEP/A.TXT")) << "visible before commit";
        std::uint32_t packed = ((46u << 9 | 12u << 5 | 22u) << 16) | (12u << 11 | 25u << 5 | 15u);
        ASSERT_TRUE(file->Commit(packed)) << file->error();
    }
    EXPECT_EQ(ReadAll(target / "SUB/DEEP/A.TXT"), "hello");
    struct stat info {};
    ASSERT_EQ(::stat((target / "SUB/DEEP/A.TXT").c_str(), &info), 0);
    // The stamp is local time, so this exact second depends on SetUp having set TZ to UTC.
    EXPECT_EQ(info.st_mtime, 1797942330);

    {
        auto file = out.Create("B.TXT", why);
        ASSERT_TRUE(file) << why;
        file->Write("partial", 7);
        // dropped without Commit: a damaged member
    }
    EXPECT_FALSE(fs::exists(target / "B.TXT"));
    // Temporary names begin with a dot, so a dotted name anywhere below the target means that the
    // commit or the dropped file left one behind.
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary left: " << entry.path();
    }
}

TEST_F(ExtractTargetTest, ExistingFilesFollowTheOverwriteMode) {
    fs::path target = root_ / "out";
    WriteFile(target / "A.TXT", "old");
    // No terminal can answer here: Ask must skip at once, never wait.
    int saved_stdin = ::dup(0);
    // With /dev/null as descriptor 0, standard input is no terminal even when the tests are run
    // from one. The saved descriptor is put back at the end for the tests that follow.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::close(null_fd);
    struct Case {
        zkarc::OverwriteMode mode;
        bool written;
    };
    for (auto [mode, written] : {Case{zkarc::OverwriteMode::Never, false}, Case{zkarc::OverwriteMode::Ask, false},
                                 Case{zkarc::OverwriteMode::Always, true}}) {
        // Written afresh in each round, so that the result of one mode cannot pass for that of the
        // next.
        WriteFile(target / "A.TXT", "old");
        zkarc::ExtractTarget out(target.string(), mode);
        std::string why;
        auto file = out.Create("A.TXT", why);
        EXPECT_EQ(file.has_value(), written) << static_cast<int>(mode);
        if (file) {
            file->Write("new", 3);
            // 0x00210000 has date word 0x0021, month 1 and day 1 of year 1980 + 0, and time word
            // 0: the earliest valid stamp, used where the time does not matter.
            EXPECT_TRUE(file->Commit(0x00210000));
        } else {
            EXPECT_NE(why.find("exists"), std::string::npos) << why;
        }
        EXPECT_EQ(ReadAll(target / "A.TXT"), written ? "new" : "old");
    }
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
}

TEST_F(ExtractTargetTest, HiddenNamesAreNeverWritten) {
    fs::path target = root_ / "out";
    WriteFile(target / ".profile", "mine");
    zkarc::ExtractTarget out(target.string(), zkarc::OverwriteMode::Always);
    // The dot may lead the file name or a folder on the way to it, at the top or deeper. The last
    // name, "..", has nothing left to write once it is cleaned. Each refusal must also give a
    // reason.
    for (const char* name : {".profile", ".ssh/authorized_keys", "SUB/.hidden", ".."}) {
        std::string why;
        EXPECT_FALSE(out.Create(name, why).has_value()) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    std::string why;
    EXPECT_FALSE(out.MakeFolder(".ssh", why));
    EXPECT_NE(why.find("hidden"), std::string::npos) << why;
    EXPECT_EQ(ReadAll(target / ".profile"), "mine");
    EXPECT_FALSE(fs::exists(target / ".ssh"));
    // SUB would be there if the folders were made before the whole name had been checked.
    EXPECT_FALSE(fs::exists(target / "SUB"));
    // A dot inside a name is just a dot.
    auto file = out.Create("A.B.TXT", why);
    ASSERT_TRUE(file) << why;
    EXPECT_TRUE(file->Commit(0x00210000));
}

TEST_F(ExtractTargetTest, NeverWritesThroughALinkInTheTarget) {
    fs::path target = root_ / "out";
    fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(target);
    fs::create_directories(elsewhere);
    WriteFile(elsewhere / "victim", "keep");
    // Two kinds of link: a folder link in the middle of a member's path, which has to be refused,
    // and a file link at its end, which may be replaced.
    fs::create_directory_symlink(elsewhere, target / "sub");
    fs::create_symlink(elsewhere / "victim", target / "victim");

    zkarc::ExtractTarget out(target.string(), zkarc::OverwriteMode::Always);
    std::string why;
    EXPECT_FALSE(out.Create("sub/file", why));
    EXPECT_NE(why.find("link"), std::string::npos) << why;
    EXPECT_FALSE(out.MakeFolder("sub/deeper", why));
    // With each ".." dropped the name comes to sub/x, which still leads through the folder link
    // and so is refused.
    EXPECT_FALSE(out.Create("sub/../../x", why)) << "'..' must have been cleaned away";

    // A link standing where the file goes is replaced, not written through.
    auto file = out.Create("victim", why);
    ASSERT_TRUE(file) << why;
    file->Write("new", 3);
    ASSERT_TRUE(file->Commit(0x00210000));
    EXPECT_EQ(ReadAll(elsewhere / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(target / "victim"));
    EXPECT_EQ(ReadAll(target / "victim"), "new");
    // Only "victim" may be in there: a second entry would be a member, a folder or a temporary
    // file that got through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// What a killed extraction left in a folder goes before the first member
// is written there, in the target and in its subfolders alike; a name whose
// owner lives stays.
TEST_F(ExtractTargetTest, LeftoversOfKilledRunsGoFromEachFolderWritten) {
    // A process that has really ended supplies the pid and start time, so the leftover's owner is
    // known to be gone. Both are part of the name because a pid alone can be given to a new
    // process later.
    const zk::testing::GoneProcess gone = zk::testing::StartAndEndAProcess();
    ASSERT_GT(gone.pid, 0);
    const std::string dead = ".zk." + std::to_string(gone.pid) + "." + gone.start + ".00c0ffee-A.TXT";
    // The same form of name, but owned by this test process, which is alive while the target is
    // written.
    const std::string live =
        ".zk." + std::to_string(::getpid()) + "." + zk::testing::ProcessStartTime(::getpid()) + ".00c0ffee-A.TXT";
    const fs::path target = root_ / "out";
    for (const fs::path& folder : {target, target / "SUB"}) {
        WriteFile(folder / dead, "half");
        WriteFile(folder / live, "being written");
    }
    zkarc::ExtractTarget out(target.string(), zkarc::OverwriteMode::Always);
    std::string why;
    // One member goes into each folder, since a folder is cleared of leftovers when something is
    // written there.
    for (const char* name : {"A.TXT", "SUB/A.TXT"}) {
        auto file = out.Create(name, why);
        ASSERT_TRUE(file) << why;
        file->Write("a", 1);
        ASSERT_TRUE(file->Commit(0x00210000));
    }
    for (const fs::path& folder : {target, target / "SUB"}) {
        EXPECT_FALSE(fs::exists(folder / dead)) << folder;
        EXPECT_EQ(ReadAll(folder / live), "being written") << folder;
        EXPECT_EQ(ReadAll(folder / "A.TXT"), "a") << folder;
    }
}

TEST_F(ExtractTargetTest, AnInterruptedRunLeavesNoTemporaryFile) {
    fs::path target = root_ / "out";
    fs::create_directories(target);
    // Each signal gets its own child, as the signal is meant to end the process that receives it.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        pid_t child = zk::testing::ForkOwnSession();
        ASSERT_GE(child, 0);
        if (child == 0) {
            zkarc::ExtractTarget out(target.string(), zkarc::OverwriteMode::Always);
            std::string why;
            auto file = out.Create("HALF.TXT", why);
            // The child leaves by _exit or by the signal, never by returning: a return would run
            // the rest of the test and TearDown in the child too, deleting the parent's folder.
            // Codes 3 and 4 tell a failed Create from a signal that did not end the run.
            if (!file) ::_exit(3);
            file->Write("half of it", 10);
            ::raise(signal_number);
            ::_exit(4);  // not reached: the signal ends the run
        }
        const std::optional<int> ended = zk::testing::WaitExit(child, std::chrono::seconds(30), "the interrupted run");
        // An empty result means that there is no exit status to look at, so the checks below
        // cannot go on.
        ASSERT_TRUE(ended);
        const int status = *ended;
        // The run must die of the signal itself. Cleaning up and then exiting normally would fail
        // here, as the parent could no longer tell that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // The message is evaluated only when the check fails, so the iterator is dereferenced only
        // when the folder has an entry.
        EXPECT_TRUE(fs::is_empty(target)) << "left behind: " << fs::directory_iterator(target)->path();
    }
}

class ExpandSpecsTest : public Scratch {
protected:
    void SetUp() override {
        // The base goes first: it creates root_, which the paths below are built on.
        Scratch::SetUp();
        drive_c_ = root_ / "drive_c";
        // The tree mixes upper and lower case, a name without extension, a hidden file, a name too
        // long for DOS, a subfolder with two kinds of file and an empty folder, so that each
        // matching rule has something to catch or leave out.
        WriteFile(drive_c_ / "DATA/A.TXT", "a");
        WriteFile(drive_c_ / "DATA/b.txt", "bb");
        WriteFile(drive_c_ / "DATA/README", "r");
        WriteFile(drive_c_ / "DATA/.hidden", "h");
        WriteFile(drive_c_ / "DATA/Long name of a file.txt", "long");
        WriteFile(drive_c_ / "DATA/SUB/C.TXT", "ccc");
        WriteFile(drive_c_ / "DATA/SUB/D.BIN", "d");
        fs::create_directories(drive_c_ / "DATA/EMPTY");
        fs::create_directories(root_ / "map");
        // In the map folder a drive is a link named after its letter, here "c:", leading to the
        // drive's root.
        fs::create_directory_symlink(drive_c_, root_ / "map" / "c:");
    }

    // Expands the specs and returns the member names in result order, with "/" added to folders so
    // that they stand out from files.
    std::vector<std::string> Members(const std::vector<std::string>& specs, bool recurse,
                                     std::vector<std::string>* unmatched = nullptr) {
        // Opened on each call, so files and links that a test adds after SetUp are there when the
        // specs are expanded.
        dos::DriveMap drives = dos::DriveMap::OpenAt(root_ / "map");
        dos::Session session = dos::Session::Load(drives);
        zkarc::ExpandResult result = zkarc::ExpandSpecs(specs, session, drives, recurse);
        std::vector<std::string> names;
        for (const auto& file : result.files) {
            names.push_back(file.member_name + (file.is_dir ? "/" : ""));
        }
        if (unmatched != nullptr) *unmatched = result.unmatched;
        return names;
    }

    fs::path drive_c_;
};

TEST_F(ExpandSpecsTest, DosWildcardsAndFolders) {
    using V = std::vector<std::string>;
    struct Case {
        V specs;
        bool recurse;
        V want;
    };
    // "*.*" also takes README, which has no dot, but not .hidden. A folder, with or without the
    // final backslash, stands for its files. Case is ignored and the short alias LONGNA~1.TXT
    // finds the long name. A file matched by two specs is listed once. With recursion SUB/ comes
    // before its file, while EMPTY, with no match in it, is not listed.
    const Case cases[] = {
        {{"C:\\DATA\\*.TXT"}, false, {"A.TXT", "b.txt", "Long name of a file.txt"}},
        {{"C:\\DATA\\*.*"}, false, {"A.TXT", "b.txt", "Long name of a file.txt", "README"}},
        {{"C:\\DATA\\"}, false, {"A.TXT", "b.txt", "Long name of a file.txt", "README"}},
        {{"C:\\DATA\\SUB"}, false, {"C.TXT", "D.BIN"}},
        {{"C:\\DATA\\readme", "C:\\DATA\\LONGNA~1.TXT"}, false, {"README", "Long name of a file.txt"}},
        {{"C:\\DATA\\*.TXT", "C:\\DATA\\A.TXT"}, false, {"A.TXT", "b.txt", "Long name of a file.txt"}},
        {{"C:\\DATA\\*.TXT"}, true, {"A.TXT", "b.txt", "Long name of a file.txt", "SUB/", "SUB/C.TXT"}},
    };
    for (const auto& c : cases) {
        V got = Members(c.specs, c.recurse);
        // Each pattern's files come sorted by alias; compare as sets of names
        // in order, the order the table gives.
        EXPECT_EQ(got, c.want) << c.specs.front() << (c.recurse ? " -r" : "");
    }
}

TEST_F(ExpandSpecsTest, RecursionSurvivesALinkBackUp) {
    // LOOP points back to DATA, so following it would find SUB/D.BIN again as SUB/LOOP/SUB/D.BIN,
    // and so on without end.
    fs::create_directory_symlink(drive_c_ / "DATA", drive_c_ / "DATA/SUB/LOOP");
    auto got = Members({"C:\\DATA\\*.BIN"}, true);
    EXPECT_EQ(got, (std::vector<std::string>{"SUB/", "SUB/D.BIN"}));
}

TEST_F(ExpandSpecsTest, TwoNamesOfOneFileAreTwoMembers) {
    // Both names lead to one inode. Duplicates are told by name, not by inode, so D.BIN and E.BIN
    // both stay, while E.BIN, matched by the pattern and then named outright, appears once.
    fs::create_hard_link(drive_c_ / "DATA/SUB/D.BIN", drive_c_ / "DATA/SUB/E.BIN");
    auto got = Members({"C:\\DATA\\SUB\\*.BIN", "C:\\DATA\\SUB\\E.BIN"}, false);
    EXPECT_EQ(got, (std::vector<std::string>{"D.BIN", "E.BIN"}));
}

TEST_F(ExpandSpecsTest, ReportsSpecsThatMatchNothing) {
    std::vector<std::string> unmatched;
    // A pattern without a match and a folder that does not exist are reported alike, as typed and
    // in the order given, and the spec between them still yields its file.
    auto got = Members({"C:\\DATA\\*.XYZ", "C:\\DATA\\README", "C:\\NOWHERE\\*.*"}, false, &unmatched);
    EXPECT_EQ(got, std::vector<std::string>{"README"});
    EXPECT_EQ(unmatched, (std::vector<std::string>{"C:\\DATA\\*.XYZ", "C:\\NOWHERE\\*.*"}));
}

// The counter against a clock of the test's own, written to a file.
std::chrono::steady_clock::time_point g_now;
// The counter takes its clock as a function pointer, which cannot carry state; that is why the
// time is a global.
std::chrono::steady_clock::time_point FakeNow() { return g_now; }

// Holds the file that a counter draws into. It has to outlive the counter, which still writes when
// it is destroyed; the tests see to this by making the counter in an inner block.
struct CounterRun {
    std::FILE* file = std::tmpfile();
    ~CounterRun() { std::fclose(file); }
    zkarc::ProgressOutput Output(bool shown = true, int columns = 80) { return {file, shown, &FakeNow, columns}; }
    // What was written since the last call.
    std::string Fresh() {
        std::fflush(file);
        std::string all;
        std::rewind(file);
        char buffer[4096];
        // Reading on to the end of the file also leaves the position there, so the counter's next
        // output is appended and not written over the old.
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, got);
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    std::size_t seen = 0;
};

TEST(MemberProgress, DrawsLateSeldomAndWipesWhatItDrew) {
    using std::chrono::milliseconds;
    using zkarc::MemberProgress;
    for (const auto place : {MemberProgress::Place::OwnLine, MemberProgress::Place::AfterLine}) {
        const bool own = place == MemberProgress::Place::OwnLine;
        SCOPED_TRACE(own ? "own line" : "after the line");
        CounterRun run;
        g_now = {};
        {
            MemberProgress counter(1000, place, "  Adding: BIG.DAT", run.Output());
            // A member done within a tenth of a second shows nothing.
            counter.Update(10);
            // At 99 ms nothing may be drawn yet; the single millisecond that follows reaches the
            // limit of 100.
            g_now += milliseconds(99);
            counter.Update(400);
            EXPECT_EQ(run.Fresh(), "");
            g_now += milliseconds(1);
            counter.Update(420);
            // 420 of 1000 is 42%, padded to three digits. With the space before it the figure
            // takes five characters, which is the number of backspaces seen below.
            EXPECT_EQ(run.Fresh(), own ? "\r  Adding: BIG.DAT  42%" : "  42%");
            // Then at most ten times a second, and only when the figure moved.
            int draws = 0;
            for (int ms = 1; ms <= 1000; ++ms) {
                g_now += milliseconds(1);
                // The count goes from 420 to 920 in 1000 steps of 1 ms, so the percentage moves
                // about every 20 ms. The time limit and not the figure thus decides when to draw.
                // Fresh is emptied after each step, so each draw is counted once.
                counter.Update(420 + static_cast<std::uint64_t>(ms) / 2);
                if (!run.Fresh().empty()) ++draws;
            }
            EXPECT_LE(draws, 10);
            EXPECT_GE(draws, 9);
            g_now += milliseconds(200);
            counter.Update(1000);
            EXPECT_EQ(run.Fresh(), own ? "\r  Adding: BIG.DAT 100%" : "\b\b\b\b\b 100%");
            g_now += milliseconds(200);
            // Enough time has passed, but the figure is still 100%, so nothing is written.
            counter.Update(1000);
            EXPECT_EQ(run.Fresh(), "");
        }
        // Gone with the counter: the member's own line then starts clean.
        EXPECT_EQ(run.Fresh(), own ? "\r" + std::string(22, ' ') + "\r" : "\b\b\b\b\b     \b\b\b\b\b");
    }

    // Not a terminal, a line too long to draw over, an empty member: nothing.
    struct Case {
        const char* what;
        bool shown;
        int columns;
        std::uint64_t total;
    };
    // The drawn line is 22 characters long, so 22 columns are already too few. A total of 0 gives
    // no percentage to work out.
    for (const Case& c : {Case{"no terminal", false, 80, 1000}, Case{"a line that would wrap", true, 22, 1000},
                          Case{"nothing to count", true, 80, 0}}) {
        CounterRun run;
        g_now = {};
        {
            MemberProgress counter(c.total, MemberProgress::Place::OwnLine, "  Adding: BIG.DAT",
                                   run.Output(c.shown, c.columns));
            for (int i = 0; i < 10; ++i) {
                g_now += milliseconds(150);
                // The steps of 150 ms and the moving count would bring a draw almost every time,
                // so silence can come only from the case's own condition.
                counter.Update(100 * static_cast<std::uint64_t>(i));
            }
        }
        EXPECT_EQ(run.Fresh(), "") << c.what;
    }
}

// The bits of `data` in the stream's order, one per element.
template <zkarc::BitOrder Order>
std::vector<unsigned> BitsOf(const std::vector<std::uint8_t>& data) {
    std::vector<unsigned> bits;
    for (std::uint8_t byte : data) {
        // Byte 0x01 gives 1,0,0,0,0,0,0,0 with LsbFirst and 0,0,0,0,0,0,0,1 with MsbFirst.
        for (int i = 0; i < 8; ++i) bits.push_back((byte >> (Order == zkarc::BitOrder::LsbFirst ? i : 7 - i)) & 1u);
    }
    return bits;
}

// Hands out the bytes in chunks of 1 to 11, so that refills meet every
// chunk edge at every register count.
struct ChunkedSource {
    const std::vector<std::uint8_t>* data;
    std::size_t* at;
    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) const {
        // The size follows from the position: 1 byte at 0, 2 at 1, 4 at 3, 8 at 7, then 5 at 15,
        // as 15 % 11 + 1 is 5. Once the data is used up n is 0, which tells the reader that the
        // stream has ended.
        const std::size_t n = std::min({buffer.size(), data->size() - *at, *at % 11 + 1});
        std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(*at), n, buffer.begin());
        *at += n;
        return static_cast<std::ptrdiff_t>(n);
    }
};

template <zkarc::BitOrder Order>
void CheckBitReader() {
    std::vector<std::uint8_t> data(301);
    // 151 is odd, so 256 bytes in a row take 256 different values, and a skipped or repeated byte
    // shows at once.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 151 + 7);
    const std::vector<unsigned> expected = BitsOf<Order>(data);
    // The value of n stream bits from `from`, the first bit as the format puts it.
    auto value = [&](std::size_t from, unsigned n) {
        unsigned v = 0;
        for (unsigned k = 0; k < n; ++k) {
            const unsigned bit = expected[from + k];
            // For stream bits 1,1,0 and n = 3, LsbFirst gives 3 and MsbFirst gives 6.
            v |= Order == zkarc::BitOrder::LsbFirst ? bit << k : bit << (n - 1 - k);
        }
        return v;
    };
    for (int pulled = 0; pulled < 2; ++pulled) {
        SCOPED_TRACE(pulled ? "pulled in chunks" : "in memory");
        std::size_t at = 0;
        std::array<std::uint8_t, 16> buffer;
        using Pulled = zkarc::BitReader<Order, ChunkedSource>;
        Pulled pulled_reader(ChunkedSource{&data, &at}, buffer);
        zkarc::BitReader<Order> memory_reader(data);
        // A generic lambda, because the two readers are different types; both must pass the very
        // same checks.
        auto run = [&](auto& in) {
            // Unchecked reads, a refill with nothing taken after each one
            // (a table of one code takes no bits), widths 0 to 17.
            std::size_t pos = 0;
            // A round takes at most 17 + 23 = 40 bits, so the condition keeps the unchecked reads
            // inside the data. It also asks that one refill be enough for both reads, as there is
            // none between them.
            for (unsigned step = 0; pos + 40 < expected.size(); ++step) {
                in.Refill();
                in.Refill();
                const unsigned n = step % 18;
                ASSERT_EQ(in.Get(n), n == 0 ? 0u : value(pos, n)) << "at bit " << pos;
                pos += n;
                ASSERT_EQ(in.Get(23), value(pos, 23)) << "at bit " << pos;
                pos += 23;
            }
            EXPECT_FALSE(in.Overrun());
            // Checked reads to the end: the last short read takes nothing.
            std::uint32_t v = 0;
            // 301 bytes are 2408 bits. The rounds above stop at bit 2393, leaving 15: two reads of
            // 7 and then a single bit.
            while (expected.size() - pos >= 7) {
                ASSERT_TRUE(in.Read(7, v));
                ASSERT_EQ(v, value(pos, 7));
                pos += 7;
            }
            const std::size_t left = expected.size() - pos;
            // The failed read must leave that last bit in place, as the loop below still expects
            // to get it.
            EXPECT_FALSE(in.Read(7, v));
            for (std::size_t k = 0; k < left; ++k) EXPECT_EQ(in.Bit(), static_cast<int>(expected[pos + k]));
            EXPECT_EQ(in.Bit(), -1);
            // Running into the end with the checked calls is not an overrun; only the unchecked
            // Get below, taking a bit that is not there, counts as one.
            EXPECT_FALSE(in.Overrun());
            in.Refill();
            in.Get(1);
            EXPECT_TRUE(in.Overrun());
        };
        if (pulled) {
            run(pulled_reader);
            EXPECT_FALSE(pulled_reader.read_error());
        } else {
            run(memory_reader);
        }
    }
}

TEST(BitReader, BothOrdersGiveEveryBitOnceAndReportTheEnd) {
    CheckBitReader<zkarc::BitOrder::LsbFirst>();
    CheckBitReader<zkarc::BitOrder::MsbFirst>();
}

TEST(BitReader, AReadErrorEndsTheStreamAndIsReported) {
    auto failing = [](std::span<std::uint8_t>) -> std::ptrdiff_t { return -1; };
    std::array<std::uint8_t, 8> buffer;
    zkarc::BitReader<zkarc::BitOrder::LsbFirst, decltype(failing)> in(failing, buffer);
    // NextByte gives -1 for an error as well as for the end, so read_error is what tells the two
    // apart.
    EXPECT_EQ(in.NextByte(), -1);
    EXPECT_TRUE(in.read_error());
}

// A spool keeps its budget in memory and the rest in an unnamed file in
// its folder (nothing named is left there); reading back gives every byte
// once, from any offset, and a reader can start over.
TEST_F(Scratch, ASpoolPastItsBudgetGoesToAnUnnamedFileAndReadsBackWhole) {
    const fs::path folder = root_ / "beside";
    fs::create_directories(folder);
    std::vector<std::uint8_t> bytes(300000);
    // i * 7 alone would repeat every 256 bytes, and blocks put back in the wrong order could go
    // unseen. i / 251 breaks that: byte 0 is 0, but byte 65536, the first of the second write, is
    // 5.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // A budget of 0 keeps nothing in memory, 1000 is passed within the first write, and 1 << 20
    // holds all 300000 bytes.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{1000}, std::size_t{1} << 20}) {
        zkarc::Spool spool(folder.string(), budget);
        for (std::size_t at = 0; at < bytes.size(); at += 65536)
            ASSERT_TRUE(spool.Write(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)));
        EXPECT_EQ(spool.size(), bytes.size());
        EXPECT_EQ(spool.in_memory(), budget >= bytes.size()) << budget;
        EXPECT_TRUE(fs::is_empty(folder)) << budget;
        auto reader = spool.Reader();
        zkarc::CollectSink all;
        ASSERT_TRUE(zkarc::CopyAll(*reader, all).ok());
        EXPECT_TRUE(all.bytes == bytes) << budget;
        std::uint8_t tail[10];
        // Ten bytes are asked for where four are left: the read is cut short to 4 and not refused,
        // and tail[3] is then the last byte of the spool.
        EXPECT_EQ(spool.ReadAt(bytes.size() - 4, tail, sizeof tail), 4);
        EXPECT_EQ(tail[3], bytes.back());
        ASSERT_TRUE(reader->Rewind());
        zkarc::CountSink again;
        ASSERT_TRUE(zkarc::CopyAll(*reader, again).ok());
        EXPECT_EQ(again.count, bytes.size());
    }
}

}  // namespace
