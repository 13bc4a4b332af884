// pkpak, pkunpak and pak as a user meets them: the built programs, real
// files, the DOS drives, and Debian's arc and nomarch as independent
// readers and writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// Ours() joins a program name to this folder, so the tests run the built programs by full path and
// not through PATH. The fixture folder on the next line may be absent, so the one test that uses
// it checks for it first.
const fs::path kLibexec = ZK_LIBEXEC_DIR;
const fs::path kFixtures = zk::testing::EraFixtures();

// Binary mode keeps CR LF pairs as they are. A path that cannot be opened gives an empty string,
// the same as an empty file, so existence has to be checked separately with fs::exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Missing parent folders are made first and an old file is replaced. The stream is a temporary, so
// it is flushed and closed when the statement ends, before a program started next can read the
// file.
void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

bool HaveTool(const char* name) { return zk::testing::HaveTool(name); }

// Text with many repeated words, the same for the same n and seed because std::mt19937 has a fixed
// output sequence. Whole words are added until n is reached, then the overshoot is cut, so the
// last word may be incomplete.
std::string Prose(std::size_t n, unsigned seed) {
    // The draw below takes its remainder by 14, the number of words here; change both together, or
    // words are left out or the index runs past the end.
    static const char* kWords[] = {"the ",    "archive ", "member ", "of ", "DOS ",    "file\r\n", "crunch ",
                                   "squash ", "and ",     "to ",     "a ",  "header ", "CRC ",     "is "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += kWords[rng() % 14];
    s.resize(n);
    return s;
}

// Takes the low byte of each generator draw, which leaves nothing for a packer to gain. The seed
// makes the bytes repeatable, so a test can build them again to compare.
std::string Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// What one program run came to. The status starts at -1, so a Result that was never filled does
// not look like a success.
struct Result {
    int status = -1;
    std::string out, err;
};

// A private folder with HOME and the XDG folders inside, so the drives are
// C: = data/zelkor/drive_c, D: = home; kept when the test fails.
class ArcCli : public ::testing::Test {
protected:
    // The variables are set in the test process itself and replaced by the next SetUp, so each
    // test points them at its own root. ZK_DOS_SESSION is cleared to keep the caller's session
    // out, and TZ is fixed so that local time does not depend on the machine.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zk-arc-XXXXXX";
        root_ = ::mkdtemp(pattern);
        home_ = root_ / "home";
        for (const fs::path& p : {home_, root_ / "config", root_ / "data", root_ / "run"}) fs::create_directories(p);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::unsetenv("ZK_DOS_SESSION");
        ::setenv("TZ", "UTC", 1);
        drive_c_ = root_ / "data/zelkor/drive_c";
        fs::create_directories(drive_c_);
        // This lies below home, so programs started here have their current directory on D:, while
        // DOS paths to C: reach the separate tree made above.
        work_ = home_ / "work";
        fs::create_directories(work_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root_);
    }

    // Runs a program with stdin from /dev/null in `cwd`, in a session of
    // its own (arc loops on some questions when stdin ends).
    Result Run(const std::vector<std::string>& argv, const fs::path& cwd) {
        const zk::testing::Ran ran = zk::testing::Run(argv, {.cwd = cwd});
        return {ran.status, ran.out, ran.err};
    }
    // The arguments are taken by value, so putting the program's path in front leaves the caller's
    // list as it was. The PAK test relies on this when it edits and reuses one list for several
    // runs.
    Result Ours(const std::string& personality, std::vector<std::string> args, const fs::path& cwd) {
        args.insert(args.begin(), (kLibexec / personality).string());
        return Run(args, cwd);
    }

    fs::path root_, home_, drive_c_, work_;
};

// The sample files: each suits a different method.
std::vector<std::pair<std::string, std::string>> Samples() {
    // Built anew on each call from fixed seeds, so the loop that writes the files and the later
    // loops that compare them see the same bytes. RUNS.DAT holds a long run of 0x90 because that
    // byte is the run marker in ARC packing and must be escaped when it is data. The empty and
    // one-byte files cover the smallest sizes.
    return {
        {"PROSE.TXT", Prose(60000, 1)},                                            // crunch / squash
        {"RUNS.DAT", std::string(3000, 'a') + std::string(2000, '\x90') + "end"},  // packed
        {"NOISE.BIN", Noise(4000, 2)},                                             // stored
        {"SKEW.TXT",
         [] {  // squeezed: few symbols, no repeats
             std::mt19937 rng(3);
             std::string s;
             // The first draw gives \x01 one time in three; otherwise a second draw picks a or b.
             // The three symbols are therefore about equally common, and their order has no
             // pattern.
             for (int i = 0; i < 20000; ++i) s += "ab\x01"[rng() % 3 == 0 ? 2 : rng() % 2];
             return s;
         }()},
        {"TINYRUN.DAT", std::string(50, 'a') + "b"},  // packed, by arc
        {"TWO.DAT",
         [] {  // squeezed, by arc
             std::mt19937 rng(8);
             std::string s;
             // Two equally likely letters need about one bit each, so 300 bytes can shrink to
             // about 38 bytes of codes plus the code table.
             for (int i = 0; i < 300; ++i) s += "ab"[rng() % 2];
             return s;
         }()},
        {"EMPTY.TXT", ""},
        {"ONE.TXT", "x"},
    };
}

// Debian's arc writes and pkunpak reads, by listing, testing and extracting. The three calls also
// spell the archive differently: with a backslash, without its extension so that the default one
// must be added, and with a forward slash.
TEST_F(ArcCli, ArchivesOfDebiansArcAreListedTestedAndExtractedExactly) {
    if (!HaveTool("arc")) GTEST_SKIP() << "arc is not installed";
    fs::path src = work_ / "src";
    for (const auto& [name, data] : Samples()) WriteFile(src / name, data);
    std::vector<std::string> names;
    for (const auto& s : Samples()) names.push_back(s.first);
    // Its default (it picks packed, squeezed or crunched), squash, and store.
    for (const char* command : {"a", "aq", "as"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> argv = {"arc", command, "THEIRS.ARC"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(Run(argv, src).status, 0);
        fs::path out = work_ / (std::string("out_") + command);
        fs::create_directories(out);
        Result list = Ours("pkunpak", {"-v", "src\\THEIRS.ARC"}, work_);
        EXPECT_EQ(list.status, 0) << list.err;
        Result test = Ours("pkunpak", {"-t", "src\\THEIRS"}, work_);
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        // The trailing backslash marks the last argument as a target folder and not as the name of
        // a member to extract.
        Result x = Ours("pkunpak", {"src/THEIRS.ARC", out.filename().string() + "\\"}, work_);
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of raw
        // bytes; the member's name is enough to find it.
        for (const auto& [name, data] : Samples()) EXPECT_TRUE(ReadAll(out / name) == data) << name;
        if (std::string(command) == "a") {
            // With plain "a", arc chooses a method for each member, so one listing of all the
            // samples has to show each of these names at least once.
            for (const char* method : {"Packed", "Squeezed", "Crunched"}) {
                EXPECT_NE(list.out.find(method), std::string::npos) << list.out;
            }
        }
        if (std::string(command) == "aq") {
            EXPECT_NE(list.out.find("Squashed"), std::string::npos) << list.out;
        }
        // Without this the next command would work on the existing archive, whose members were
        // packed by the previous one.
        fs::remove(src / "THEIRS.ARC");
    }
}

// The opposite direction: pkpak writes with each forced method, then with its own choice, and
// foreign readers check the result. Either reader alone is enough for the test to run.
TEST_F(ArcCli, ArchivesWeWriteAreReadExactlyByArcAndNomarch) {
    bool have_arc = HaveTool("arc"), have_nomarch = HaveTool("nomarch");
    if (!have_arc && !have_nomarch) GTEST_SKIP() << "neither arc nor nomarch is installed";
    fs::path src = work_ / "src";
    for (const auto& [name, data] : Samples()) WriteFile(src / name, data);
    for (const char* method : {"2", "3", "4", "8", "9", ""}) {
        SCOPED_TRACE(std::string("method ") + method);
        std::vector<std::string> args = {"a", "OURS.ARC", "*.*"};
        // An empty string stands for no switch, which leaves the choice of method to pkpak.
        // Otherwise the switch goes in front of the command word.
        if (*method) args.insert(args.begin(), std::string("--method=") + method);
        Result made = Ours("pkpak", args, src);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        for (const auto& [name, data] : Samples()) {
            if (have_nomarch) {
                // With -p nomarch writes the member to standard output, so its whole output must
                // equal the file.
                Result p = Run({"nomarch", "-U", "-p", "OURS.ARC", name}, src);
                EXPECT_TRUE(p.out == data) << "nomarch, " << name;
            }
            // arc mis-decodes some squeezed members (its own too), so it is
            // asked only about the other methods.
            if (have_arc && std::string(method) != "4") {
                Result p = Run({"arc", "p", "OURS.ARC", name}, src);
                // Only the beginning has to match, so text that arc prints after the member's data
                // is accepted.
                EXPECT_TRUE(p.out.starts_with(data)) << "arc, " << name;
            }
        }
        if (have_arc && std::string(method) != "4") {
            Result t = Run({"arc", "t", "OURS.ARC"}, src);
            EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out << t.err;
        }
        // The next round packs *.* in this same folder, so an archive left here would match the
        // pattern too.
        fs::remove(src / "OURS.ARC");
    }
}

// Files past a megabyte are encoded from the file pass by pass, their packed
// bytes waiting in an unnamed file beside the archive: the archive reads
// back exactly, nothing is left in its folder, and adding to it copies the
// members already there as they stand.
TEST_F(ArcCli, LargeFilesGoThroughSpoolsAndComeBackExactly) {
    // The archive gets a folder apart from the sources and the extracted files, so that listing it
    // later shows whatever packing left behind.
    const fs::path src = work_ / "src", out = work_ / "out", back = work_ / "back";
    for (const fs::path& p : {src, out, back}) fs::create_directories(p);
    // The sizes are 3 MiB of text and 2.5 MiB of noise (5 << 19 is 2,621,440 bytes), both past the
    // megabyte, and 5,000 bytes, well below it. Text and noise make one large member that shrinks
    // and one that does not.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"PROSE.TXT", Prose(3 << 20, 4)}, {"NOISE.BIN", Noise(5 << 19, 5)}, {"SMALL.TXT", Prose(5000, 6)}};
    for (const auto& [name, data] : files) WriteFile(src / name, data);
    Result made = Ours("pkpak", {"a", (out / "BIG.ARC").string(), "PROSE.TXT", "NOISE.BIN"}, src);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // A second run, so the two large members are already in the archive and have to be carried
    // over when the small one is added.
    Result more = Ours("pkpak", {"a", (out / "BIG.ARC").string(), "SMALL.TXT"}, src);
    ASSERT_EQ(more.status, 0) << more.out << more.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"BIG.ARC"});
    // No target is given, so the members go to the current directory, which is the empty folder
    // "back".
    Result x = Ours("pkunpak", {(out / "BIG.ARC").string()}, back);
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    for (const auto& [name, data] : files) EXPECT_TRUE(ReadAll(back / name) == data) << name;
}

// PAK writes its own methods: crushed where it is the smallest, distilled
// with /d; our readers and unar read them back. unar fails on some archives
// of several members (FORMATS), so it gets one member per archive.
TEST_F(ArcCli, PakWritesCrushedAndDistilledThatReadersReadBack) {
    const bool have_unar = HaveTool("unar");
    fs::path src = work_ / "src";
    for (const auto& [name, data] : Samples()) WriteFile(src / name, data);
    struct Case {
        std::vector<std::string> switches;
        const char* listed;  // a method the listing must show
    };
    // The /d case names no method because the switch only adds distilled to the methods tried;
    // which one wins depends on the data. The two forced methods must appear in the listing by
    // name.
    const std::vector<Case> cases = {
        {{}, "Crushed"}, {{"/d"}, nullptr}, {{"--method=10"}, "Crushed"}, {{"--method=11"}, "Distilled"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? "default" : c.switches.front());
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        // The archive name and the file pattern have to stay the last two arguments, since the
        // single-member runs below replace them by position.
        args.insert(args.end(), {"OURS.PAK", "*.*"});
        Result made = Ours("pak", args, src);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        Result list = Ours("pak", {"l", "OURS.PAK"}, src);
        if (c.listed) {
            EXPECT_NE(list.out.find(c.listed), std::string::npos) << list.out;
        }
        fs::path out = work_ / "out";
        // Emptied for each case, so files extracted in an earlier round cannot pass for this
        // round's output.
        fs::remove_all(out);
        fs::create_directories(out);
        Result x = Ours("pkunpak", {"src\\OURS.PAK", "out\\"}, work_);
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        for (const auto& [name, data] : Samples()) {
            EXPECT_TRUE(ReadAll(out / name) == data) << "pkunpak, " << name;
            if (!have_unar) continue;
            // Turns the list into a one-file command: {"a", "/d", "OURS.PAK", "*.*"} becomes {"a",
            // "/d", "ONE.PAK", "PROSE.TXT"}. Each later sample overwrites the name again, and the
            // next case builds the list afresh.
            args.back() = name;
            args[args.size() - 2] = "ONE.PAK";
            ASSERT_EQ(Ours("pak", args, src).status, 0);
            // unar does not take for an archive one whose only member grew
            // in packing, as a forced method makes it for noise or a byte.
            if (!c.switches.empty() && c.switches.front().starts_with("--") &&
                fs::file_size(src / "ONE.PAK") >= data.size() + 31) {
                // One member costs 31 bytes in the ARC layout: a 29-byte header, as Header()
                // builds it, and the two-byte end mark. ONE.TXT, of one byte, is thus skipped once
                // its archive reaches 32 bytes. The archive is removed here as well, or the next
                // sample would be added to it as a second member.
                fs::remove(src / "ONE.PAK");
                continue;
            }
            fs::path by_unar = work_ / "unar";
            fs::remove_all(by_unar);
            // -D stops unar from making a folder of its own around the output, so the member is
            // found directly under by_unar.
            Result u = Run({"unar", "-q", "-D", "-o", by_unar.string(), (src / "ONE.PAK").string()}, work_);
            EXPECT_EQ(u.status, 0) << "unar, " << name << u.out << u.err;
            EXPECT_TRUE(ReadAll(by_unar / name) == data) << "unar, " << name;
            fs::remove(src / "ONE.PAK");
        }
        fs::remove(src / "OURS.PAK");
    }
    // On text PAK's archive is the smaller.
    ASSERT_EQ(Ours("pkpak", {"a", "TEXT.ARC", "PROSE.TXT"}, src).status, 0);
    ASSERT_EQ(Ours("pak", {"a", "TEXT.PAK", "PROSE.TXT"}, src).status, 0);
    EXPECT_LT(fs::file_size(src / "TEXT.PAK"), fs::file_size(src / "TEXT.ARC"));
}

TEST_F(ArcCli, TheFrontEndsCommandLinesOnDosPaths) {
    fs::path data = drive_c_ / "DATA";
    WriteFile(data / "README.TXT", Prose(5000, 4));
    WriteFile(data / "NOTES.TXT", "notes\r\n");
    WriteFile(data / "PROG.EXE", Noise(3000, 5));
    fs::create_directories(home_ / "OUT");

    // The archive and its sources are on different drives, and the current directory is neither of
    // their folders. PROG.EXE sits beside the text files to show that the pattern leaves it out.
    Result made = Ours("pkpak", {"a", "D:\\OUT\\NEW.ARC", "C:\\DATA\\*.TXT"}, work_);
    ASSERT_EQ(made.status, 0) << made.err;
    Result list = Ours("pkunpak", {"-v", "D:\\OUT\\NEW.ARC"}, work_);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("README.TXT"), std::string::npos);
    EXPECT_NE(list.out.find("NOTES.TXT"), std::string::npos);
    EXPECT_EQ(list.out.find("PROG.EXE"), std::string::npos);

    fs::copy_file(home_ / "OUT/NEW.ARC", data / "FOO.ARC");
    Result shown = Ours("pkunpak", {"-c", "C:\\DATA\\FOO.ARC", "README.TXT"}, work_);
    EXPECT_EQ(shown.status, 0);
    // The comparison is exact, so -c may put nothing but the member's bytes on standard output.
    EXPECT_TRUE(shown.out == ReadAll(data / "README.TXT"));
    Result x = Ours("pkunpak", {"C:\\DATA\\FOO.ARC", "D:\\OUT\\"}, work_);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(ReadAll(home_ / "OUT/NOTES.TXT"), "notes\r\n");

    // PAK: the command word first; the archive name without its extension.
    fs::create_directories(drive_c_ / "convert");
    WriteFile(drive_c_ / "convert/A.TXT", "first");
    WriteFile(drive_c_ / "convert/Long name.txt", "second");
    Result pak = Ours("pak", {"a", "D:\\OUT\\FOO.pak", "C:\\convert\\*.*"}, work_);
    ASSERT_EQ(pak.status, 0) << pak.err;
    Result pl = Ours("pak", {"l", "D:\\OUT\\FOO"}, work_);
    // The stored name is the DOS short name: the space is dropped, letters become capitals, and
    // the first six characters are followed by ~1, so "Long name.txt" becomes LONGNA~1.TXT.
    EXPECT_NE(pl.out.find("LONGNA~1.TXT"), std::string::npos) << pl.out;
    Result pp = Ours("pak", {"p", "D:\\OUT\\FOO.pak", "A.TXT"}, work_);
    EXPECT_EQ(pp.out, "first");
    fs::create_directories(home_ / "OUT2");
    Result pe = Ours("pak", {"e", "D:\\OUT\\FOO.pak", "D:\\OUT2\\"}, work_);
    EXPECT_EQ(pe.status, 0) << pe.err;
    EXPECT_EQ(ReadAll(home_ / "OUT2/LONGNA~1.TXT"), "second");
    EXPECT_NE(pe.out.find("LONGNA~1.TXT"), std::string::npos) << "progress per member";

    // A missing fixture is passed over on a developer's machine but fails the test under CI, so
    // the check cannot vanish there unnoticed.
    if (fs::exists(kFixtures)) {
        fs::copy_file(kFixtures / "pak251/license.pak", data / "LICENSE.PAK");
        Result dist = Ours("pak", {"e", "C:\\DATA\\LICENSE.PAK", "D:\\OUT2\\"}, work_);
        EXPECT_EQ(dist.status, 0) << dist.err;
        EXPECT_EQ(fs::file_size(home_ / "OUT2/LICENSE"), 11357u);
    } else if (zk::testing::InCi()) {
        ADD_FAILURE() << "fixture missing (CI=true): " << kFixtures;
    }
}

TEST_F(ArcCli, RefusalsAndFailuresAreReportedAndNothingIsLost) {
    fs::path src = work_ / "src";
    WriteFile(src / "A.TXT", Prose(20000, 6));
    WriteFile(src / "B.TXT", Prose(20000, 7));
    fs::create_directories(src / "SUBDIR");
    // The pattern also matches SUBDIR. The two files are still packed and the archive is kept, but
    // the status is not 0 because not everything asked for was done.
    Result made = Ours("pkpak", {"a", "X.ARC", "*.*"}, src);
    EXPECT_NE(made.status, 0) << "a folder cannot go in";
    EXPECT_NE(made.err.find("SUBDIR"), std::string::npos) << made.err;
    ASSERT_TRUE(fs::exists(src / "X.ARC"));

    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case nothing[] = {
        {"no files at all", {"a", "NEW.ARC"}},
        {"no match", {"a", "NEW.ARC", "*.XYZ"}},
    };
    // In both cases there is nothing to store, so the command must fail and must not leave an
    // empty archive behind.
    for (const Case& c : nothing) {
        Result r = Ours("pkpak", c.args, src);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_FALSE(fs::exists(src / "NEW.ARC")) << c.what;
    }

    // A damaged archive is not rewritten by an update.
    std::string archive = ReadAll(src / "X.ARC");
    WriteFile(src / "CUT.ARC", archive.substr(0, archive.size() / 2));
    Result upd = Ours("pkpak", {"a", "CUT.ARC", "A.TXT"}, src);
    EXPECT_NE(upd.status, 0);
    // Compared byte for byte with what was written, so even an archive rewritten with the same
    // members would be noticed.
    EXPECT_EQ(ReadAll(src / "CUT.ARC"), archive.substr(0, archive.size() / 2));

    // m deletes its sources only once they are stored.
    WriteFile(src / "MOVE.ME", "moving");
    Result moved = Ours("pkpak", {"m", "X.ARC", "MOVE.ME"}, src);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_FALSE(fs::exists(src / "MOVE.ME"));
    // Reading the member back shows that its data reached the archive before the source
    // disappeared.
    EXPECT_EQ(Ours("pkunpak", {"-c", "X.ARC", "MOVE.ME"}, src).out, "moving");

    // Delete, then extracting again over existing files: skipped, not 0.
    Result del = Ours("pkpak", {"d", "X.ARC", "B.TXT"}, src);
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(Ours("pkunpak", {"-v", "X.ARC"}, src).out.find("B.TXT"), std::string::npos);
    fs::create_directories(work_ / "out");
    EXPECT_EQ(Ours("pkunpak", {"X.ARC", "../out/"}, src).status, 0);
    WriteFile(work_ / "out/A.TXT", "keep me");
    // Without -o an existing file leads to a question, and standard input is /dev/null, so nobody
    // can say yes. The file must keep its text and be named among the errors.
    Result again = Ours("pkunpak", {"X.ARC", "../out/"}, src);
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("A.TXT"), std::string::npos);
    EXPECT_EQ(ReadAll(work_ / "out/A.TXT"), "keep me");
    EXPECT_EQ(Ours("pkunpak", {"-o", "X.ARC", "../out/"}, src).status, 0);
    EXPECT_EQ(ReadAll(work_ / "out/A.TXT"), ReadAll(src / "A.TXT"));
}

// Hand-made hostile archives: one member each, built byte by byte.
std::string Header(char method, const std::string& name, std::uint32_t packed, std::uint16_t crc,
                   std::uint32_t original) {
    std::string h = {'\x1a', method};
    std::string n = name;
    // Pads with zero bytes or cuts to the fixed field. Names of up to 12 characters keep at least
    // one zero at the end.
    n.resize(13, '\0');
    h += n;
    // Numbers are stored low byte first on any host: 900 is 0x384 and goes out as 84 03 00 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](std::uint16_t v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    u32(packed);
    u16(0x5A21);
    u16(0x6000);
    u16(crc);
    u32(original);
    return h;
}

// The CRC-16 that ARC keeps for the unpacked data: start at 0, low bit first, polynomial 0xA001,
// no final inversion. Empty input gives 0, and "123456789" gives 0xBB3D.
std::uint16_t Crc16(const std::string& s) {
    std::uint16_t c = 0;
    for (unsigned char b : s) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return c;
}

TEST_F(ArcCli, HostileArchivesStayInsideTheTargetAndFailByName) {
    const std::string good = "good data";
    // The length is given because the second byte is zero; built from the bare literal, the string
    // would stop after one character.
    const std::string end = std::string("\x1a\x00", 2);
    struct Case {
        const char* what;
        std::string archive;
        const char* named;  // the member the message must name
        bool fails;
    };
    // Each failing case breaks its member in its own way. The CRC case flips one bit of a correct
    // value, the truncated one declares 900 bytes with 9 present, and the huge one declares
    // 0xFFFFFFFF bytes for a run of at most 255. The last two have sound data and only a path in
    // the name, so they must extract with status 0.
    const Case cases[] = {
        {"wrong CRC", Header(2, "BAD.TXT", 9, Crc16(good) ^ 1, 9) + good + end, "BAD.TXT", true},
        {"truncated", Header(2, "CUT.TXT", 900, 0, 900) + good, "CUT.TXT", true},
        {"corrupt stream", Header(9, "LZW.TXT", 4, 0, 1000) + std::string("\xff\xff\xff\xff", 4) + end, "LZW.TXT",
         true},
        {"huge declared size", Header(3, "HUGE.TXT", 3, 0, 0xFFFFFFFF) + "A\x90\xff" + end, "HUGE.TXT", true},
        {"dot-dot", Header(2, "..\\..\\EVIL", 9, Crc16(good), 9) + good + end, nullptr, false},
        {"slash", Header(2, "/tmp/EVIL2", 9, Crc16(good), 9) + good + end, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path box = work_ / "box" / "target";
        // The parent is removed along with the target, so anything one case leaves beside the
        // target is gone before the next.
        fs::remove_all(work_ / "box");
        fs::create_directories(box);
        WriteFile(work_ / "box/H.ARC", c.archive);
        Result r = Ours("pkunpak", {"H.ARC", "target/"}, work_ / "box");
        if (c.fails) {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_empty(box)) << "a damaged member leaves nothing behind";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        std::size_t outside = 0;
        for (const auto& e : fs::recursive_directory_iterator(work_ / "box")) {
            // The target passes this test together with its contents, as its own path begins with
            // itself. The archive is the one other entry expected.
            if (e.path() != work_ / "box/H.ARC" && !e.path().string().starts_with(box.string())) ++outside;
        }
        EXPECT_EQ(outside, 0u);
        EXPECT_FALSE(fs::exists("/tmp/EVIL2"));
    }

    // A link standing in the target is not written through, even with -o.
    fs::path box = work_ / "linkbox";
    fs::create_directories(box / "target");
    WriteFile(box / "elsewhere.txt", "untouched");
    fs::create_symlink(box / "elsewhere.txt", box / "target/LINK.TXT");
    WriteFile(box / "H.ARC", Header(2, "LINK.TXT", 9, Crc16(good), 9) + good + end);
    // The status is not looked at: what matters is that the file behind the link keeps its text.
    Ours("pkunpak", {"-o", "H.ARC", "target/"}, box);
    EXPECT_EQ(ReadAll(box / "elsewhere.txt"), "untouched");

    // Extracting without paths never merges two members of one name.
    fs::create_directories(box / "conv");
    // Both members carry correct sizes and CRCs, so the shared name is the only thing that can
    // make the run fail. The first member's bytes must be the ones that stay.
    WriteFile(box / "TWO.ARC", Header(2, "SAME.TXT", 9, Crc16(good), 9) + good +
                                   Header(2, "SAME.TXT", 5, Crc16("other"), 5) + "other" + end);
    Result twice = Ours("pkunpak", {"TWO.ARC", "conv/"}, box);
    EXPECT_NE(twice.status, 0);
    EXPECT_EQ(ReadAll(box / "conv/SAME.TXT"), good);
}

}  // namespace
