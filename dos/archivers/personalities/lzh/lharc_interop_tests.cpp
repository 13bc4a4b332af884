// LHarc end to end: the built program on real files, with jlha as a writer
// of archives for ours, lhasa, bsdtar and 7z as readers of ours, the
// archives of the DOS programs, hostile archives, and the command lines
// the front end composes on DOS paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// A file that cannot be opened reads as an empty string, not as an error, so where that matters
// existence has to be checked on its own.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    // Replaces an existing file. The temporary stream is closed at the end of this statement, so
    // the data is written out before the caller sets the file's time or starts a program on it.
    std::ofstream(path, std::ios::binary) << data;
}

struct Ran {
    int status = -1;
    Bytes out, err;
};

// Runs a program directly (no shell), stdin from /dev/null, in a session of
// its own: no terminal.
Ran Start(const std::vector<std::string>& argv, const fs::path& cwd) {
    const zk::testing::Ran ran = zk::testing::Run(argv, {.cwd = cwd});
    return {ran.status, Bytes(ran.out.begin(), ran.out.end()), Bytes(ran.err.begin(), ran.err.end())};
}

std::string Sha256(const fs::path& file) {
    const Ran r = Start({"sha256sum", file.string()}, file.parent_path());
    // sha256sum prints the digest first, as 64 hex digits, then the name. If it prints nothing,
    // the result is empty.
    return r.out.substr(0, 64);
}

// Makes n bytes from a linear congruential generator: the same n, seed and kind give the same
// bytes on each call, so a test can compute the expected content again instead of keeping it. Text
// is built from a few repeated words and packs well; the other kind hardly packs.
Bytes Pseudo(std::size_t n, unsigned seed, bool text) {
    Bytes out;
    unsigned x = seed * 2654435761u + 1;
    static const char* const words[] = {"LHarc ", "frozen ", "files ", "of ", "the ", "BBS\r\n", "DOS ", "a "};
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        if (text) {
            // The low bits of such a generator repeat after a few steps (the lowest just
            // alternates), so the word is chosen by bits 16 to 18, and the byte below by bits 23
            // to 30.
            out += words[(x >> 16) % 8];
        } else {
            out += static_cast<char>(x >> 23);
        }
    }
    // Text grows by whole words and can overshoot n, so the last word is cut here.
    out.resize(n);
    return out;
}

// Payloads every interop case carries.
std::map<std::string, Bytes> Payloads() {
    // The set spans an empty file, a single byte, long runs, repetitive text, bytes that hardly
    // pack, a name without an extension and one beyond the DOS 8.3 form. ReadsWhatJlhaWrites looks
    // for "7 files" in the listing, so a payload added here changes the text expected there.
    return {
        {"EMPTY.TXT", ""},
        {"ONE.BIN", "x"},
        {"RUNS.DAT", Bytes(50000, '\0') + Bytes(20000, 'A') + Bytes(300, '\xFF')},
        {"TEXT.TXT", Pseudo(400000, 1, true)},
        {"RANDOM.BIN", Pseudo(120000, 2, false)},
        {"A", "short name"},
        {"LONGER-NAME-OF-A-FILE.TEXT", Pseudo(5000, 3, true)},
    };
}

class Lharc : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, which is why this is an array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zk-lharc-XXXXXX";
        root_ = mkdtemp(pattern);
        // Pointing these variables below root_ keeps the C: and D: drives apart from the user's
        // own files and puts them where DriveC and DriveD look. It has to happen before the first
        // program starts, since a child gets a copy of the environment.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            fs::create_directories(root_ / name);
            setenv(name, (root_ / name).c_str(), 1);
        }
        unsetenv("ZK_DOS_SESSION");
        // DOS time stamps hold local time without a zone; a fixed zone keeps results independent
        // of the machine's setting.
        setenv("TZ", "UTC", 1);
        work_ = root_ / "work";
        fs::create_directories(work_);
    }
    void TearDown() override {
        // A failed test keeps its folder and prints where it is, so the archives can be looked at;
        // otherwise the folder is cleared away.
        if (HasFailure()) {
            std::fprintf(stderr, "kept %s\n", root_.c_str());
        } else {
            fs::remove_all(root_);
        }
    }
    Ran LHarc(std::vector<std::string> args, const fs::path& cwd = {}) {
        args.insert(args.begin(), ZK_LHARC);
        // With no folder given the program runs in work_. Relative archive names and patterns are
        // resolved against this folder, so tests that pass "*.*" name the source folder as cwd.
        return Start(args, cwd.empty() ? work_ : cwd);
    }
    // The C: and D: drives of the default map.
    fs::path DriveC() const { return root_ / "XDG_DATA_HOME" / "zelkor" / "drive_c"; }
    fs::path DriveD() const { return root_ / "HOME"; }

    void PutPayloads(const fs::path& folder) {
        for (const auto& [name, data] : Payloads()) WriteAll(folder / name, data);
    }
    void ExpectPayloads(const fs::path& folder, const std::string& who) {
        for (const auto& [name, data] : Payloads()) {
            fs::path file = folder / name;
            if (!fs::exists(file)) {
                // Readers that show DOS names in lower case write them so.
                std::string lower = name;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                file = folder / lower;
            }
            // Existence is expected separately because ReadAll gives "" for a missing file, which
            // would pass for EMPTY.TXT. EXPECT instead of ASSERT lets one run report all the
            // payloads that are wrong.
            EXPECT_TRUE(fs::exists(file)) << who << ": " << name;
            if (fs::exists(file)) {
                EXPECT_EQ(ReadAll(file), data) << who << ": " << name;
            }
        }
    }

    fs::path root_, work_;
};

TEST_F(Lharc, ReadsWhatJlhaWrites) {
    PutPayloads(work_ / "in");
    // jlha's header levels 0, 1 and 2.
    for (const std::string level : {"0", "1", "2"}) {
        const std::string archive = (work_ / ("J" + level + ".LZH")).string();
        std::vector<std::string> argv = {"jlha", "a" + level, archive};
        for (const auto& [name, data] : Payloads()) argv.push_back(name);
        // jlha runs inside the input folder with bare names, so the members carry no folder part
        // and ExpectPayloads finds them directly below the output folder.
        ASSERT_EQ(Start(argv, work_ / "in").status, 0) << "jlha level " << level;

        const Ran list = LHarc({"l", archive});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("TEXT.TXT"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("    7 files"), std::string::npos) << list.out;
        const Ran test = LHarc({"t", archive});
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        const fs::path out = work_ / ("out" + level);
        // The closing slash is what makes this word the output folder; without it LHarc would take
        // it as a member pattern. The path begins with '/' but is no switch word, since "/tmp"
        // already holds a letter that is not a switch.
        const Ran extract = LHarc({"e", archive, out.string() + "/"});
        EXPECT_EQ(extract.status, 0) << extract.err;
        ExpectPayloads(out, "jlha level " + level);
    }
}

// jLHA's library writes level-3 headers and -lz5- members (LArc's method);
// one of those is far longer than a read of our archive reader.
TEST_F(Lharc, ReadsLevel3AndLz5FromJlhasLibrary) {
    const std::string library = "/usr/share/java/jlha.jar";
    if (!zk::testing::HaveTool("javac") || !fs::exists(library)) {
        GTEST_SKIP() << "javac or " << library << " is not installed";
    }
    const fs::path in = work_ / "in";
    const std::map<std::string, Bytes> files = {{"BIG.TXT", Pseudo(1200000, 4, true)},
                                                {"RANDOM.BIN", Pseudo(90000, 5, false)}};
    for (const auto& [name, data] : files) WriteAll(in / name, data);
    // The timeout ends a compiler that hangs. The class goes to work_, which is on the class path
    // of the java runs below.
    const Ran compiled =
        Start({"timeout", "120", "javac", "-cp", library, "-d", work_.string(), ZK_JLHA_WRITER}, work_);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    for (const auto& [method, level] :
         std::vector<std::pair<std::string, std::string>>{{"-lz5-", "1"}, {"-lh5-", "3"}, {"-lz5-", "3"}}) {
        const std::string what = method + " level " + level;
        // The method's middle part goes into the name: "-lz5-" at level 1 gives J1lz5.LZH, and the
        // three pairs give three different archives.
        const fs::path archive = work_ / ("J" + level + method.substr(1, 3) + ".LZH");
        std::vector<std::string> argv = {
            "timeout",        "120",  "java", "-cp", library + ":" + work_.string(), "JlhaWrite",
            archive.string(), method, level};
        for (const auto& [name, data] : files) argv.push_back(name);
        const Ran made = Start(argv, in);
        ASSERT_EQ(made.status, 0) << what << made.err;
        // Another reader has to accept the archive first, so that a bad one made by the writer is
        // not blamed on our reader.
        const Ran checked = Start({"lhasa", "-t", archive.string()}, work_);
        ASSERT_EQ(checked.status, 0) << what << ": lhasa refuses jLHA's archive" << checked.out;
        const fs::path out = work_ / ("out" + level + method);
        const Ran extract = LHarc({"e", archive.string(), out.string() + "/"});
        EXPECT_EQ(extract.status, 0) << what << extract.out << extract.err;
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and not over a million
        // bytes of content.
        for (const auto& [name, data] : files) EXPECT_TRUE(ReadAll(out / name) == data) << what << ": " << name;
    }
}

TEST_F(Lharc, WhatWeWriteOtherReadersRead) {
    PutPayloads(work_ / "in");
    // "OURS" has no dot and so becomes OURS.LZH in the input folder. "*.*" has to match as in DOS,
    // where it also takes names without a dot, or the payload "A" would be missing below.
    const Ran add = LHarc({"a", "OURS", "*.*"}, work_ / "in");
    ASSERT_EQ(add.status, 0) << add.out << add.err;
    const fs::path archive = work_ / "in" / "OURS.LZH";
    ASSERT_TRUE(fs::exists(archive));
    struct Reader {
        std::string name;
        std::vector<std::string> argv;  // run in the output folder
    };
    const std::vector<Reader> readers = {
        {"lhasa", {"lhasa", "xq", archive.string()}},
        {"bsdtar", {"bsdtar", "-xf", archive.string()}},
        {"7z", {"7z", "x", "-y", archive.string()}},
    };
    for (const Reader& r : readers) {
        // Each reader unpacks into a folder of its own; a file left by one cannot hide that the
        // next failed to write it.
        const fs::path out = work_ / r.name;
        fs::create_directories(out);
        const Ran run = Start(r.argv, out);
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.out << run.err;
        ExpectPayloads(out, r.name);
    }
    EXPECT_EQ(Start({"lhasa", "t", archive.string()}, work_).status, 0);
}

// Every archive of the DOS programs extracts as MEMBERS.tsv says.
TEST_F(Lharc, ArchivesOfTheEra) {
    const fs::path fixtures = zk::testing::EraFixtures();
    ZK_NEED_FIXTURE(fixtures / "MEMBERS.tsv");
    std::ifstream members(fixtures / "MEMBERS.tsv");
    std::string row;
    int checked = 0;
    while (std::getline(members, row)) {
        // A row is split at tabs into file, verdict and member list. The list is split at ';', and
        // each member at '|' into name, method, size and SHA-256.
        std::istringstream fields(row);
        std::string file, verdict, list;
        std::getline(fields, file, '\t');
        std::getline(fields, verdict, '\t');
        std::getline(fields, list, '\t');
        if (!file.ends_with(".lzh") || verdict != "extract") continue;
        // The counter both numbers the output folders and records how many archives were tried.
        const fs::path out = work_ / ("x" + std::to_string(checked++));
        const Ran run = LHarc({"x", (fixtures / file).string(), out.string() + "/"});
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        std::istringstream each(list);
        std::string member;
        while (std::getline(each, member, ';')) {
            while (member.starts_with(' ')) member.erase(0, 1);
            std::istringstream parts(member);
            std::string name, method, size, sha;
            std::getline(parts, name, '|');
            std::getline(parts, method, '|');
            std::getline(parts, size, '|');
            std::getline(parts, sha, '|');
            while (!sha.empty() && std::isspace(static_cast<unsigned char>(sha.back()))) sha.pop_back();
            // Method and size are read just to step over them; the digest alone decides. A member
            // that was not extracted has no digest to print and so differs from the listed one.
            EXPECT_EQ(Sha256(out / name), sha) << file << ": " << name;
        }
    }
    // Without this bound a table whose rows no longer pass the filter above would let the test
    // succeed without extracting anything.
    EXPECT_GE(checked, 8);
}

TEST_F(Lharc, HostileArchivesWriteNothingOutside) {
    const fs::path fixtures = zk::testing::EraFixtures();
    ZK_NEED_FIXTURE(fixtures / "regression");
    struct Case {
        std::string file;
        bool ok;  // exit status 0
    };
    // The flag is about the exit status alone: an archive with odd paths may still be extracted
    // with success. Where the files may land is checked below in the same way for both outcomes.
    const std::vector<Case> cases = {
        {"dotdot.lzh", true},     {"abspath.lzh", true}, {"symlink2.lzh", false},
        {"truncated.lzh", false}, {"unixsep.lzh", true},
    };
    for (const Case& c : cases) {
        for (const std::string command : {"x", "e"}) {
            fs::remove_all(work_);
            // The target lies two levels down, so a member that climbs by ".." or "..\.." still
            // ends up under work_, where the scan below sees it. work_ is emptied before each run,
            // so nothing found there comes from an earlier one.
            const fs::path target = work_ / "deep" / "target";
            fs::create_directories(target);
            const Ran run = LHarc({command, (fixtures / "regression" / c.file).string(), target.string() + "/"});
            EXPECT_EQ(run.status == 0, c.ok) << c.file << " " << command << ": " << run.err;
            for (const auto& entry : fs::recursive_directory_iterator(work_)) {
                const fs::path p = entry.path();
                // Allowed are the two folders made above and what lies below the target. The slash
                // after the target's name keeps a sibling such as "target2" from counting as
                // inside.
                const bool inside = p.string().starts_with(target.string() + "/") || p == target || p == work_ / "deep";
                EXPECT_TRUE(inside) << c.file << " wrote " << p;
                EXPECT_FALSE(fs::is_symlink(p)) << c.file << " made a link " << p;
            }
        }
    }
    // The file may already be there from something else, so it counts only if written within the
    // last minute. The existence check comes first because last_write_time throws for a missing
    // file.
    EXPECT_FALSE(fs::exists("/tmp/absolute_path.txt") &&
                 fs::last_write_time("/tmp/absolute_path.txt") >
                     fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

TEST_F(Lharc, NeverWritesThroughALinkInTheTarget) {
    WriteAll(work_ / "src" / "SUB" / "FILE.TXT", "inside");
    // /r finds the file below SUB and /x stores it with its folder, so extracting it again leads
    // through a folder named SUB.
    ASSERT_EQ(LHarc({"a", "/x", "/r", "LINKED", "*.*"}, work_ / "src").status, 0);
    const fs::path target = work_ / "target", elsewhere = work_ / "elsewhere";
    fs::create_directories(target);
    fs::create_directories(elsewhere);
    // The target already has SUB, but as a link to another folder; following it would put FILE.TXT
    // into elsewhere.
    fs::create_directory_symlink(elsewhere, target / "SUB");
    // /m rules out a refusal that comes merely from a question nobody can answer.
    const Ran run = LHarc({"x", "/m", (work_ / "src" / "LINKED.LZH").string(), target.string() + "/"});
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(fs::exists(elsewhere / "FILE.TXT"));
}

// A child of the test's that waits until it is killed; killed and reaped
// when the guard goes, whatever the test's outcome.
struct Sleeper {
    Sleeper() : pid(zk::testing::ForkOwnSession()) {
        // The child must not leave this constructor, or a second copy of the test would run on.
        // pause returns after a handled signal, hence the loop.
        if (pid == 0) {
            for (;;) ::pause();
        }
    }
    ~Sleeper() { End(); }
    // May be called early and again by the destructor: pid becomes -1 after the first call.
    // Without that the second call could hit an unrelated process that was given the same id. A
    // failed fork also leaves nothing to kill.
    void End() {
        if (pid > 0) zk::testing::KillAndReap(pid);
        pid = -1;
    }
    pid_t pid;
};

// A run killed outright (SIGKILL: no handler of ours runs) leaves its
// temporary archive; the next run writing in that folder removes it, and
// any other such file whose owner is gone, but none whose owner lives and
// nothing that is not ours by its exact name.
TEST_F(Lharc, TheNextRunRemovesWhatAKilledRunLeft) {
    const fs::path folder = work_ / "in";
    fs::create_directories(folder);
    // Large enough that packing takes seconds: sparse, so it costs no disk.
    {
        // resize_file needs an existing file, so an empty one is created first and closed at the
        // end of the statement.
        std::ofstream(folder / "BIG.DAT", std::ios::binary).flush();
        fs::resize_file(folder / "BIG.DAT", 3ull << 30);
    }
    WriteAll(folder / "SMALL.TXT", "small");
    // Temporary archives are recognised here just by their leading dot; their exact form is
    // checked further down.
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    pid_t writer = zk::testing::ForkOwnSession();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Between fork and exec the child sticks to plain system calls and leaves by _exit, so
        // that it does not run the parent's exit handlers or flush its copied output buffers.
        // Status 126 means the folder could not be entered, 127 that the program could not be
        // started.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execl(ZK_LHARC, ZK_LHARC, "a", "BIG", "BIG.DAT", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((left = temporaries()).empty() && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // If LHarc ends early, this call has already reaped it and its id may be given away again.
        // Setting writer to -1 makes the assertion after the loop stop the test before the kill.
        if (::waitpid(writer, &status, WNOHANG) == writer) {
            writer = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(writer, 0) << "LHarc ended before it could be killed";
    ::kill(writer, SIGKILL);
    // The writer is killed and reaped before the number of files is asserted, so a failure there
    // does not leave it packing in the background. Reaping also matters for the next run, which
    // has to find this owner gone.
    const std::optional<int> ended = zk::testing::WaitExit(writer, std::chrono::seconds(30), "the killed LHarc");
    ASSERT_TRUE(ended);
    ASSERT_EQ(left.size(), 1u) << "no temporary archive seen within 60 s";
    const std::string killed = left.front();
    // The dot after the id is part of the comparison; without it, process 12 would match a file of
    // process 123.
    EXPECT_TRUE(killed.starts_with(".zk." + std::to_string(writer) + "."))
        << killed << " does not name its owner " << writer;
    EXPECT_TRUE(fs::exists(folder / killed));
    // The final name must not appear for an archive that was never finished.
    EXPECT_FALSE(fs::exists(folder / "BIG.LZH"));

    // Two more owners are needed: one that stays alive to the end of the test and one that is
    // ended after its start time has been read.
    Sleeper live, gone;
    ASSERT_GT(live.pid, 0);
    ASSERT_GT(gone.pid, 0);
    const std::string live_start = zk::testing::ProcessStartTime(live.pid),
                      gone_start = zk::testing::ProcessStartTime(gone.pid);
    ASSERT_FALSE(live_start.empty());
    ASSERT_FALSE(gone_start.empty());
    // An owner is named by process id and start time together. The name is put together while the
    // process still lives, because its start time has to be asked for before it is reaped.
    const std::string gone_name = ".zk." + std::to_string(gone.pid) + "." + gone_start + ".0badcafe-X.LZH";
    gone.End();
    const std::string live_pid = std::to_string(live.pid);
    // One more than the real start time: the id is in use but belongs to a different process than
    // the name claims, so that owner counts as gone.
    const std::string later = std::to_string(std::stoull(live_start) + 1);
    struct Case {
        // The folder flag makes the entry a directory instead of a file; kept says whether it must
        // outlast the next run.
        std::string name;
        bool folder, kept;
    };
    // The first two entries stay because their owner lives. The names with the later start time
    // have no living owner, so what saves some of them is their form or kind: a hex field that is
    // not exactly eight hex digits, a leading zero in the id, another prefix, or being a folder.
    // An empty start time is also no name of ours.
    const std::vector<Case> cases = {
        {".zk." + live_pid + "." + live_start + ".12345678-OURS.LZH", false, true},
        {".zk." + live_pid + "." + live_start + ".12345678", false, true},
        {".zk." + live_pid + "." + later + ".12345678-OURS.LZH", false, false},  // the id taken again
        {gone_name, false, false},
        {".zk." + live_pid + "." + later + ".1234567g", false, true},  // not ours: no hex
        {".zk." + live_pid + "." + later + ".123456789", false, true},
        {".zk.0" + live_pid + "." + later + ".12345678", false, true},
        {".zk." + live_pid + ".." + "12345678", false, true},
        {".zz." + live_pid + "." + later + ".12345678", false, true},
        {".zk." + live_pid + "." + later + ".abcdef01-DIR", true, true},  // a folder is never removed
    };
    for (const Case& c : cases) {
        if (c.folder) {
            fs::create_directory(folder / c.name);
        } else {
            WriteAll(folder / c.name, "x");
        }
    }

    // Any archive written in this folder should trigger the removal; it need not be the one the
    // killed run was making.
    const Ran again = LHarc({"a", "SMALL", "SMALL.TXT"}, folder);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_FALSE(fs::exists(folder / killed)) << "the killed run's archive stayed";
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(folder / "SMALL.LZH"));

    // The other writers do the same in the folder they write to.
    const fs::path programs = fs::path(ZK_LHARC).parent_path();
    // The order matters: pkunzip at the end reads the SMALL.ZIP that pkzip makes at the start. The
    // programs are looked for beside LHarc.
    const std::vector<std::vector<std::string>> writers = {
        {(programs / "pkzip").string(), "-a", "SMALL.ZIP", "SMALL.TXT"},
        {(programs / "pkpak").string(), "a", "SMALL.ARC", "SMALL.TXT"},
        {(programs / "pkunzip").string(), "-o", "SMALL.ZIP", "OUT\\"},
    };
    fs::create_directories(folder / "OUT");
    for (const auto& argv : writers) {
        // pkunzip writes into OUT and not into the current folder, so its leftover is planted
        // there. The same name serves all three runs, since its owner stays gone.
        const fs::path leftover = (argv.back() == "OUT\\" ? folder / "OUT" : folder) / gone_name;
        WriteAll(leftover, "x");
        const Ran run = Start(argv, folder);
        EXPECT_EQ(run.status, 0) << argv.front() << "\n" << run.out << run.err;
        EXPECT_FALSE(fs::exists(leftover)) << argv.front();
    }
    // The living owner's file has to outlast these three programs as well, not just LHarc.
    EXPECT_TRUE(fs::exists(folder / cases.front().name));
}

// The lines the front end composes, on DOS drives.
TEST_F(Lharc, FrontEndLinesOnDosPaths) {
    ASSERT_EQ(LHarc({"l", "C:\\NOTHING.LZH"}).status, 3);  // not an archive; also creates the drive map
    const fs::path data = DriveC() / "DATA";
    WriteAll(data / "README.TXT", "read me\r\n");
    WriteAll(data / "NOTES.TXT", Pseudo(20000, 5, true));
    WriteAll(data / "README", "no extension");
    WriteAll(data / "OTHER.DOC", "not a text");
    // NOTES.LZH is made first so that "*.*" in the next call has an older archive to pick up,
    // besides the one being written.
    ASSERT_EQ(LHarc({"a", "C:\\DATA\\NOTES.LZH", "C:\\DATA\\README.TXT", "C:\\DATA\\NOTES.TXT"}).status, 0);
    ASSERT_EQ(LHarc({"a", "C:\\DATA\\FOO", "C:\\DATA\\*.*"}).status, 0);  // gets .LZH

    const Ran list = LHarc({"l", "C:\\DATA\\FOO.LZH"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("OTHER.DOC"), std::string::npos) << list.out;
    // The newline ties the match to the start of a row, so the same name elsewhere in the output
    // does not count.
    EXPECT_NE(list.out.find("\nNOTES.LZH"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\nFOO.LZH"), std::string::npos) << "the new archive packed itself?\n" << list.out;

    const Ran print = LHarc({"p", "C:\\DATA\\NOTES.LZH", "README.TXT"});
    EXPECT_EQ(print.status, 0) << print.err;
    // Compared as a whole: printing must add no heading of its own and must keep the CR LF.
    EXPECT_EQ(print.out, "read me\r\n");

    fs::create_directories(DriveD() / "OUT");
    const Ran extract = LHarc({"e", "C:\\DATA\\FOO.LZH", "D:\\OUT\\"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadAll(DriveD() / "OUT" / "NOTES.TXT"), ReadAll(data / "NOTES.TXT"));
    EXPECT_NE(extract.out.find("Melting : README.TXT"), std::string::npos) << extract.out;

    // "*.TXT" takes README.TXT and NOTES.TXT but not README, which is named on its own: three
    // members in all.
    const Ran fold = LHarc({"a", "D:\\OUT\\NEW.LZH", "C:\\DATA\\*.TXT", "C:\\DATA\\README"});
    EXPECT_EQ(fold.status, 0) << fold.err;
    const Ran fold_list = LHarc({"l", "D:\\OUT\\NEW.LZH"});
    EXPECT_NE(fold_list.out.find("    3 files"), std::string::npos) << fold_list.out;

    // Convert: extract without paths into the scratch folder, create from it.
    WriteAll(DriveC() / "convert" / "A.TXT", "one");
    WriteAll(DriveC() / "convert" / "B.TXT", "two");
    EXPECT_EQ(LHarc({"a", "D:\\OUT\\FOO.lzh", "C:\\convert\\*.*"}).status, 0);
    // A name that already has an extension is used as typed, lower case included.
    EXPECT_TRUE(fs::exists(DriveD() / "OUT" / "FOO.lzh"));
    // bsdtar writes the member to its standard output, so the content is checked without a file.
    EXPECT_EQ(Start({"bsdtar", "-xOf", (DriveD() / "OUT" / "FOO.lzh").string(), "B.TXT"}, work_).out, "two");
}

TEST_F(Lharc, NoQuestionWithoutATerminal) {
    // Two members of one name, extracted without paths: the second is an
    // existing file, skipped, and the run says it failed.
    WriteAll(work_ / "src" / "ONE" / "SAME.TXT", "first");
    WriteAll(work_ / "src" / "TWO" / "SAME.TXT", "second");
    // /x keeps the folder names, so ONE\SAME.TXT and TWO\SAME.TXT are two members; without it they
    // would share one name, and a member of the same name is replaced.
    ASSERT_EQ(LHarc({"a", "/x", "/r", "TWICE", "*.*"}, work_ / "src").status, 0);
    const fs::path scratch = work_ / "convert";
    const Ran run = LHarc({"e", (work_ / "src" / "TWICE.LZH").string(), scratch.string() + "/"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("exists, skipped"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(scratch / "SAME.TXT"), "first");
    // The file from the first run is still there. With /m both members are written over it in
    // turn, so the content of the later one remains.
    const Ran again = LHarc({"e", "/m", (work_ / "src" / "TWICE.LZH").string(), scratch.string() + "/"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadAll(scratch / "SAME.TXT"), "second");
}

TEST_F(Lharc, UpdatingCommands) {
    const fs::path src = work_ / "src";
    WriteAll(src / "A.TXT", "a1");
    WriteAll(src / "B.TXT", "b1");
    ASSERT_EQ(LHarc({"a", "ARC", "A.TXT", "B.TXT"}, src).status, 0);
    const fs::path archive = src / "ARC.LZH";
    // Reads one member through bsdtar, independent of our own reader. A member that is not in the
    // archive gives an empty string, which is how the check on C.TXT tells that it was not added.
    auto member = [&](const std::string& name) { return Start({"bsdtar", "-xOf", archive.string(), name}, work_).out; };
    const auto old_time = fs::last_write_time(src / "A.TXT");

    WriteAll(src / "A.TXT", "a2");
    // Writing the file gave it the current time, so it is set back afterwards. A full day is far
    // more than the two-second steps of a DOS time stamp.
    fs::last_write_time(src / "A.TXT", old_time - std::chrono::hours(24));  // older than the member
    WriteAll(src / "C.TXT", "c1");
    EXPECT_EQ(LHarc({"f", "ARC", "*.TXT"}, src).status, 0);  // freshen: nothing newer, nothing new
    EXPECT_EQ(member("A.TXT"), "a1");
    EXPECT_EQ(member("C.TXT"), "");
    // The file on disk is still the older one, so "a2" can get in only because /c leaves out the
    // comparison.
    EXPECT_EQ(LHarc({"u", "/c", "ARC", "*.TXT"}, src).status, 0);  // no time comparison: replaced, added
    EXPECT_EQ(member("A.TXT"), "a2");
    EXPECT_EQ(member("C.TXT"), "c1");

    EXPECT_EQ(LHarc({"d", "ARC", "B.TXT"}, src).status, 0);
    EXPECT_EQ(LHarc({"l", "ARC"}, src).out.find("B.TXT"), std::string::npos);

    WriteAll(src / "MOVE.ME", "moved");
    EXPECT_EQ(LHarc({"m", "ARC", "MOVE.ME"}, src).status, 0);
    EXPECT_FALSE(fs::exists(src / "MOVE.ME"));
    EXPECT_EQ(member("MOVE.ME"), "moved");

    // A damaged archive is not rewritten (that would drop what follows the damage).
    Bytes bytes = ReadAll(archive);
    // Cutting off the last bytes damages the end of the archive while the members before it stay
    // readable.
    bytes.resize(bytes.size() - 3);
    WriteAll(archive, bytes);
    WriteAll(src / "NEW.TXT", "new");
    EXPECT_NE(LHarc({"a", "ARC", "NEW.TXT"}, src).status, 0);
    // The archive must be the same byte for byte, and the file that could not be added must still
    // be there.
    EXPECT_EQ(ReadAll(archive), bytes);
    EXPECT_TRUE(fs::exists(src / "NEW.TXT"));
}

TEST_F(Lharc, ReportsDamagedMembersByName) {
    WriteAll(work_ / "src" / "GOOD.TXT", Pseudo(30000, 8, true));
    ASSERT_EQ(LHarc({"a", "ARC", "GOOD.TXT"}, work_ / "src").status, 0);
    const fs::path archive = work_ / "src" / "ARC.LZH";
    Bytes bytes = ReadAll(archive);
    // The archive holds one member with a short header, so its middle lies well inside the packed
    // data. Flipping a single bit leaves the size as it was.
    bytes[bytes.size() / 2] ^= 0x40;  // in the packed data
    WriteAll(archive, bytes);
    const Ran test = LHarc({"t", archive.string()});
    EXPECT_NE(test.status, 0);
    EXPECT_NE(test.err.find("GOOD.TXT"), std::string::npos) << test.err;
    // A damaged member never replaces a good file.
    WriteAll(work_ / "out" / "GOOD.TXT", "keep me");
    const Ran extract = LHarc({"e", "/m", archive.string(), (work_ / "out").string() + "/"});
    EXPECT_NE(extract.status, 0);
    EXPECT_EQ(ReadAll(work_ / "out" / "GOOD.TXT"), "keep me");
    // One entry means that no temporary file of the failed extraction stayed beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "out"), fs::directory_iterator{}), 1);
}

// Thousands of small members are melted on several threads: the lines come
// in the archive's order, a name met again thousands of members later is
// an existing file at its turn (skipped without a terminal, the last one
// with /m), and a damaged member far on is named and leaves nothing. The
// test of the same archive is done the same way.
TEST_F(Lharc, ManySmallMembersComeOutInTheirOrder) {
    const fs::path src = work_ / "src";
    WriteAll(src / "AAA" / "SAME.TXT", "first");
    // Gives F10000.TXT to F12999.TXT with 600 to 1499 bytes. The index is also the seed, so the
    // content of a file can be made again from its number.
    for (int i = 0; i < 3000; ++i) {
        WriteAll(src / "MANY" / ("F" + std::to_string(10000 + i) + ".TXT"), Pseudo(600 + i % 900, i, true));
    }
    WriteAll(src / "ZZZ" / "SAME.TXT", "last");
    ASSERT_EQ(LHarc({"a", "/x", "/r", "ARC", "*.*"}, src).status, 0);
    const fs::path archive = src / "ARC.LZH";
    std::vector<std::string> order, paths;  // the members' names without and with their folders
    {
        // The order is taken from the archive through another reader, so the expected output below
        // does not rest on how LHarc sorts its files.
        std::istringstream listed(Start({"bsdtar", "-tf", archive.string()}, work_).out);
        for (std::string name; std::getline(listed, name);) {
            // bsdtar shows '/', while the lines of LHarc use '\\'. Entries that end in a separator
            // are folders and have no line of their own.
            for (char& c : name) c = c == '/' ? '\\' : c;
            if (name.empty() || name.back() == '\\') continue;
            paths.push_back(name);
            order.push_back(name.substr(name.rfind('\\') + 1));
        }
    }
    // 3000 numbered files and the two named SAME.TXT.
    ASSERT_EQ(order.size(), 3002u);
    const auto first = std::find(order.begin(), order.end(), "SAME.TXT");
    ASSERT_NE(first, order.end());
    // The two equal names must lie far apart, so that they are not simply handled side by side in
    // one batch.
    ASSERT_GT(std::find(first + 1, order.end(), "SAME.TXT") - first, 2000);
    // A byte amid the packed data of F12000.TXT.
    Bytes bytes = ReadAll(archive);
    // Names stand unpacked in the headers, so they can be searched for in the raw bytes. The
    // middle between two neighbouring names is packed data, and the distance of more than 200
    // bytes keeps it clear of both headers.
    const std::size_t damaged = bytes.find("F12000.TXT"), after = bytes.find("F12001.TXT");
    ASSERT_TRUE(damaged != Bytes::npos && after != Bytes::npos && after > damaged + 200);
    bytes[(damaged + after) / 2] ^= 0x55;
    WriteAll(archive, bytes);

    const Ran test = LHarc({"t", archive.string()});
    EXPECT_NE(test.status, 0);
    std::string tested;
    // The damaged member keeps its line but without "  OK"; the reason goes to the error output.
    for (const std::string& path : paths)
        tested += "Testing : " + path + (path.ends_with("F12000.TXT") ? "\n" : "  OK\n");
    EXPECT_EQ(test.out, tested);
    EXPECT_NE(test.err.find("F12000.TXT: "), std::string::npos) << test.err;

    const fs::path out = work_ / "out";
    const Ran run = LHarc({"e", archive.string(), out.string() + "/"});
    EXPECT_NE(run.status, 0);
    std::string expected;
    bool same_seen = false;
    for (const std::string& name : order) {
        // exchange gives false at the first SAME.TXT and true at the second, so the first keeps
        // its line and the second is left out.
        if (name == "SAME.TXT" && std::exchange(same_seen, true)) continue;  // exists: skipped, never announced
        expected += "Melting : " + name + "\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.err.find("SAME.TXT: exists, skipped"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("F12000.TXT: "), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(out / "SAME.TXT"), "first");
    EXPECT_FALSE(fs::exists(out / "F12000.TXT"));
    // 2999 undamaged numbered files and one SAME.TXT make 3000; a leftover temporary file would
    // make it more.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 3000);
    // The first and last files and the two neighbours of the damaged one, which has index 2000.
    for (int i : {0, 1999, 2001, 2999}) {
        EXPECT_EQ(ReadAll(out / ("F" + std::to_string(10000 + i) + ".TXT")), Pseudo(600 + i % 900, i, true)) << i;
    }
    // The damaged member still makes this run fail, but it must not keep the later SAME.TXT from
    // replacing the earlier one.
    const Ran again = LHarc({"e", "/m", archive.string(), out.string() + "/"});
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(ReadAll(out / "SAME.TXT"), "last");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 3000);
}

// An archive of stored (-lh0-) members with level 0 headers, each name as
// it is given.
Bytes StoredArchive(const std::vector<std::pair<std::string, Bytes>>& members) {
    // Appends a number with its lowest byte first: 0x5A210000 in four bytes becomes 00 00 21 5A.
    auto le = [](Bytes& to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) to += static_cast<char>(value >> (8 * i));
    };
    Bytes archive;
    for (const auto& [name, data] : members) {
        // The CRC-16 with reflected polynomial 0xA001 and start value 0 that LZH uses, taken over
        // the unpacked data.
        std::uint16_t crc = 0;
        for (const unsigned char c : data) {
            crc ^= c;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        // The header is built from its third byte on; size and checksum need the finished rest and
        // are put in front at the end.
        Bytes header = "-lh0-";
        // Packed and original size, equal because the data is stored as it is.
        le(header, static_cast<std::uint32_t>(data.size()), 4);
        le(header, static_cast<std::uint32_t>(data.size()), 4);
        le(header, 0x5A210000, 4);  // a DOS time stamp
        header += '\x20';           // archive attribute
        header += '\0';             // level 0
        header += static_cast<char>(name.size());
        header += name;
        le(header, crc, 2);
        unsigned sum = 0;
        for (const unsigned char c : header) sum += c;
        // Counts the bytes after the size and checksum bytes: 22 plus the name, so 23 for "R". As
        // it is one byte, a name may have at most 233 characters.
        archive += static_cast<char>(header.size());
        // The checksum is the low eight bits of the sum over those same bytes.
        archive += static_cast<char>(sum);
        archive += header + data;
    }
    // A zero where the next header size would stand ends the archive.
    return archive + '\0';
}

// A path that one member takes as a folder and another as a file meets as
// it would one member after the other, whichever thread comes to them
// first: here the second worker's first run (members 18 on) holds the
// later ones, due while the first worker still writes a large member.
TEST_F(Lharc, AFileAndAFolderOfOneNameMeetInTheArchivesOrder) {
    const Bytes large = Pseudo(8u << 20, 7, true);
    std::vector<std::pair<std::string, Bytes>> members = {{"R", large}};
    auto filler = [](int i) { return Pseudo(1000, i, true); };
    // The vector index is the member's number in the archive, and a filler's name is 1000 plus
    // that number. Adding or dropping a member before 18 would shift the ones the test is built
    // around.
    for (int i = 1; i < 17; ++i) members.push_back({"F" + std::to_string(1000 + i) + ".TXT", filler(i)});
    members.push_back({"P\\Q.TXT", "in P"});  // 17
    members.push_back({"R\\S.TXT", "in R"});  // 18
    members.push_back({"P", "the file P"});   // 19
    for (int i = 20; i < 604; ++i) members.push_back({"F" + std::to_string(1000 + i) + ".TXT", filler(i)});
    WriteAll(work_ / "MEET.LZH", StoredArchive(members));
    const fs::path out = work_ / "out";
    const Ran run = LHarc({"x", (work_ / "MEET.LZH").string(), out.string() + "/"});
    // Members 18 and 19 must be refused: R is already a file when R\S.TXT is due, and P is already
    // a folder when the file P is due. Either refusal makes the run fail.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("P: a folder of that name exists"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("R/S.TXT: a file stands in the way (R)"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(out / "P" / "Q.TXT"), "in P");
    EXPECT_TRUE(ReadAll(out / "R") == large);
    // The last member, number 603, shows that the run went on after the refusals.
    EXPECT_EQ(ReadAll(out / "F1603.TXT"), filler(603));
}

TEST_F(Lharc, AHeaderLevelWeDoNotReadIsUnsupportedNotDamage) {
    WriteAll(work_ / "src" / "A.TXT", "aaaa");
    WriteAll(work_ / "src" / "B.TXT", "bbbb");
    ASSERT_EQ(LHarc({"a", "ARC", "A.TXT", "B.TXT"}, work_ / "src").status, 0);
    const fs::path archive = work_ / "src" / "ARC.LZH";
    Bytes bytes = ReadAll(archive);
    // The level byte of the second header (its method at offset 2, the
    // level at 20).
    const std::string text(bytes.begin(), bytes.end());
    // The search starts one character after the first match, so it finds the second header's
    // method text. That text is at offset 2 of the header, so 18 further on is the level at offset
    // 20.
    const std::size_t second = text.find("-lh", text.find("-lh") + 1);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 18] = 4;
    WriteAll(archive, bytes);
    const Ran test = LHarc({"t", archive.string()});
    // Status 2 sets this apart from the status 1 of a failed member. The member before the changed
    // header is still tested and reported as good.
    EXPECT_EQ(test.status, 2) << test.out << test.err;
    EXPECT_NE(test.out.find("A.TXT  OK"), std::string::npos) << test.out;
    EXPECT_NE(test.err.find("unsupported header level 4"), std::string::npos) << test.err;
    EXPECT_EQ(test.err.find("damaged"), std::string::npos) << test.err;
}

}  // namespace
