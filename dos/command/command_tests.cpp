// The built `command` on real folders: each test gets a private home, drive
// map and session, runs the executable as the front end does and looks at
// its output and at the files on disk.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// 2026-12-22 12:25 UTC and friends, as file times.
std::time_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

void SetTime(const fs::path& path, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/zk-command-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        for (const char* sub : {"home", "config", "data", "run", "bin"}) fs::create_directories(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("ZK_DOS_SESSION");
        setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        // The default map: C: is our own drive, D: the home.
        drive_c_ = dos::DriveMap::Open().Root('C');
        session_ = std::make_unique<dos::Session>(dos::Session::Create());
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("kept %s\n", root_.c_str());
        } else {
            fs::remove_all(root_);
        }
    }

    // Runs "command /C line", or "command" fed `input` when line is null.
    Result Run(const char* line, const std::string& input = "") {
        std::vector<std::string> argv = {ZK_COMMAND_PATH};
        if (line) argv.insert(argv.end(), {"/C", line});
        const zk::testing::Ran ran = zk::testing::Run(argv, {.input = input});
        return {ran.status, ran.out, ran.err};
    }

    fs::path root_;
    fs::path drive_c_;
    std::unique_ptr<dos::Session> session_;
};

// A folder with every kind of entry DIR shows, at fixed times.
void MakeDataFolder(const fs::path& data) {
    fs::create_directories(data / "SUBDIR");
    WriteFile(data / "FOO.ZIP", std::string(12345, 'z'));
    WriteFile(data / "README", std::string(1024, 'r'));
    WriteFile(data / "EMPTY.TXT", "");
    WriteFile(data / "Long name of a file.txt", std::string(210, 'l'));
    WriteFile(data / "lower.txt", std::string(42, 'w'));
    WriteFile(data / ".hidden", "not listed");
    std::time_t usual = Utc(2026, 12, 22, 12, 25);
    for (const char* name : {"FOO.ZIP", "EMPTY.TXT", "Long name of a file.txt", "SUBDIR"}) SetTime(data / name, usual);
    SetTime(data / "README", Utc(2026, 12, 22, 9, 5));
    SetTime(data / "lower.txt", Utc(1999, 1, 5, 0, 0));
    SetTime(data, usual);
}

// The listing without its trailer, and the trailer checked for its form:
// the count in nine columns, then the free bytes of a real disk.
std::string WithoutTrailer(const std::string& listing, const std::string& count) {
    std::size_t last = listing.rfind('\n', listing.size() - 2);
    std::string trailer = listing.substr(last + 1);
    std::string head = std::string(9 - count.size(), ' ') + count + " File(s) ";
    EXPECT_EQ(trailer.substr(0, head.size()), head) << trailer;
    EXPECT_TRUE(trailer.ends_with(" bytes free\n")) << trailer;
    EXPECT_GE(trailer.size(), head.size() - 1 + 11 + 11 + 1) << trailer;
    return listing.substr(0, last + 1);
}

TEST_F(CommandTest, DirListsAFolderInTheLayoutTheFrontEndReads) {
    MakeDataFolder(drive_c_ / "DATA");
    Result result = Run("dir C:\\DATA");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WithoutTrailer(result.out, "8"),
              "\n"
              " Volume in drive C has no label\n"
              " Directory of C:\\DATA\n"
              "\n"
              ".            <DIR>     12-22-26  12:25p\n"
              "..           <DIR>     12-22-26  12:25p\n"
              "EMPTY    TXT         0 12-22-26  12:25p\n"
              "FOO      ZIP     12345 12-22-26  12:25p\n"
              "LONGNA~1 TXT       210 12-22-26  12:25p  Long name of a file.txt\n"
              "LOWER    TXT        42 01-05-99  12:00a  lower.txt\n"
              "README            1024 12-22-26   9:05a\n"
              "SUBDIR       <DIR>     12-22-26  12:25p\n");
}

TEST_F(CommandTest, DirOfPatternsRootsDrivesAndMissingPaths) {
    MakeDataFolder(drive_c_ / "DATA");
    const std::string not_found_in_data =
        "\n Volume in drive C has no label\n Directory of C:\\DATA\n\nFile not found\n";
    struct Case {
        const char* line;
        std::string listing;  // without the trailer; empty trailer count: no trailer
        const char* count;
    };
    const Case cases[] = {
        {"dir C:\\DATA\\*.TXT",
         "\n Volume in drive C has no label\n Directory of C:\\DATA\n\n"
         "EMPTY    TXT         0 12-22-26  12:25p\n"
         "LONGNA~1 TXT       210 12-22-26  12:25p  Long name of a file.txt\n"
         "LOWER    TXT        42 01-05-99  12:00a  lower.txt\n",
         "3"},
        {"dir \"C:\\DATA\\Long name of a file.txt\"",
         "\n Volume in drive C has no label\n Directory of C:\\DATA\n\n"
         "LONGNA~1 TXT       210 12-22-26  12:25p  Long name of a file.txt\n",
         "1"},
        {"dir c:\\data\\subdir",
         "\n Volume in drive C has no label\n Directory of C:\\DATA\\SUBDIR\n\n"
         ".            <DIR>     12-22-26  12:25p\n"
         "..           <DIR>     12-22-26  12:25p\n",
         "2"},
        {"dir/w C:\\DATA",
         "\n Volume in drive C has no label\n Directory of C:\\DATA\n\n"
         "[.]             [..]            EMPTY.TXT       FOO.ZIP         LONGNA~1.TXT\n"
         "LOWER.TXT       README          [SUBDIR]\n",
         "8"},
        {"dir C:\\DATA\\*.ARJ", not_found_in_data, ""},
        {"dir C:\\DATA\\NOTHERE", not_found_in_data, ""},
        {"dir C:\\NOPE\\*.*", "\n Volume in drive C has no label\n Directory of C:\\NOPE\n\nFile not found\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result result = Run(c.line);
        if (*c.count) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(WithoutTrailer(result.out, c.count), c.listing);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, c.listing);
        }
    }

    // A root has no "." and ".."; a bare drive is its current directory.
    Result root = Run("dir C:\\");
    EXPECT_NE(root.out.find(" Directory of C:\\\n\nDATA         <DIR>     12-22-26  12:25p\n"), std::string::npos)
        << root.out;
    session_->set_current_dir('C', "\\DATA\\SUBDIR");
    session_->Save();
    Result bare = Run("dir C:");
    EXPECT_NE(bare.out.find(" Directory of C:\\DATA\\SUBDIR\n"), std::string::npos) << bare.out;
    EXPECT_EQ(Run("dir Q:").out, "Invalid drive\n");
}

TEST_F(CommandTest, RedirectedDirHoldsItsOwnEmptyFile) {
    Result result = Run("dir C:\\ > LIST.DAT");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::string listing = ReadFile(drive_c_ / "LIST.DAT");
    EXPECT_NE(listing.find("\nLIST     DAT         0 "), std::string::npos) << listing;
    WithoutTrailer(listing, "1");

    // The front end's own lines: a listing into its home folder, and ">>".
    fs::create_directories(drive_c_ / "ZELKOR");
    EXPECT_EQ(Run("cd \\ZELKOR").status, 0);
    EXPECT_EQ(Run("dir C:\\ZELKOR > Source.dat").status, 0);
    EXPECT_NE(ReadFile(drive_c_ / "ZELKOR" / "Source.dat").find("SOURCE   DAT         0 "), std::string::npos);
    EXPECT_EQ(Run("dir C:\\DATA\\*.ZIP > convert.$$$").status, 1);
    EXPECT_NE(ReadFile(drive_c_ / "ZELKOR" / "convert.$$$").find("\nFile not found\n"), std::string::npos);
    Run("echo one > log.txt");
    Run("echo two >> log.txt");
    EXPECT_EQ(ReadFile(drive_c_ / "ZELKOR" / "log.txt"), "one\ntwo\n");

    Result missing = Run("echo x > C:\\NOPE\\FILE.TXT");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string(dos::FailureMessage(dos::FailureCode::PathNotFound)) + "\n");
}

TEST_F(CommandTest, ProgramsGetTheirArgumentsLiterallyAndTheDriveFolder) {
    fs::path show = root_ / "bin" / "showargs";
    WriteFile(show, "#!/bin/sh\npwd\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 3\n");
    fs::permissions(show, fs::perms::owner_all);
    fs::create_directories(drive_c_ / "DATA");
    session_->set_current_dir('C', "\\DATA");
    session_->Save();

    Result result = Run("showargs a;b $(touch x) `id` \"two words\" *.* 'q' & x");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out,
              (drive_c_ / "DATA").string() + "\n[a;b]\n[$(touch]\n[x)]\n[`id`]\n[two words]\n[*.*]\n['q']\n[&]\n[x]\n");
    EXPECT_FALSE(fs::exists(drive_c_ / "DATA" / "x"));

    Result echo = Run("/bin/echo a;b $(x)");
    EXPECT_EQ(echo.out, "a;b $(x)\n");

    // Input from a file, output through a pipe into a program and back.
    WriteFile(drive_c_ / "DATA" / "IN.TXT", "banana\napple\n");
    Result piped = Run("type IN.TXT | sort | tr a-z A-Z > OUT.TXT");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadFile(drive_c_ / "DATA" / "OUT.TXT"), "APPLE\nBANANA\n");
    EXPECT_EQ(Run("sort < IN.TXT").out, "apple\nbanana\n");
}

// Started outside a session, programs run in the host working directory
// itself, also after a neighbour has taken its 8.3 alias (a busy /tmp
// renumbers them as folders come and go).
TEST_F(CommandTest, OutsideASessionProgramsRunInTheWorkingDirectoryWhateverItsAlias) {
    const fs::path mine = root_ / "home" / "Long name b";
    fs::create_directories(mine);
    unsetenv("ZK_DOS_SESSION");
    const zk::testing::Ran ran = zk::testing::Run({ZK_COMMAND_PATH}, {.cwd = mine,
                                                                      .input = "cd\n"
                                                                               "/bin/sh -c \"mkdir '../Long name a'\"\n"
                                                                               "/bin/sh -c pwd\n"
                                                                               "exit\n"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("D:\\LONGNA~1\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\n" + mine.string() + "\n"), std::string::npos) << ran.out;
}

TEST_F(CommandTest, UnknownWordsAndFailuresSayWhatWentWrong) {
    fs::create_directories(drive_c_ / "DATA");
    WriteFile(drive_c_ / "DATA" / "A.TXT", "a");
    auto message = [](dos::FailureCode code) { return std::string(dos::FailureMessage(code)) + "\n"; };
    struct Case {
        const char* line;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"frobnicate now", "", "Bad command or file name\n"},
        {"nothere/x", "", "Bad command or file name\n"},
        {"q:", "Invalid drive\n", ""},
        {"cd \\NOPE", message(dos::FailureCode::PathNotFound), ""},
        {"type C:\\DATA\\B.TXT", "File not found\n", ""},
        {"md C:\\DATA", message(dos::FailureCode::FileAlreadyExists), ""},
        {"rd C:\\DATA", message(dos::FailureCode::PathFileAccessError), ""},
        {"del C:\\DATA\\*.ZIP", "File not found\n", ""},
        {"ren C:\\DATA\\NONE.TXT B.TXT", "Duplicate file name or file not found\n", ""},
        {"dir /x", "Invalid switch - /X\n", ""},
        {"md", "Required parameter missing\n", ""},
        {"dir |", "", "Syntax error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result result = Run(c.line);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(CommandTest, FileCommandsOnRealFolders) {
    fs::path data = drive_c_ / "DATA";
    fs::create_directories(data);
    WriteFile(data / "ONE.TXT", "one\r\n");
    WriteFile(data / "Two long name.txt", "two\r\n");
    WriteFile(data / "KEEP.DOC", "keep");

    EXPECT_EQ(Run("md C:\\OUT").status, 0);
    EXPECT_TRUE(fs::is_directory(drive_c_ / "OUT"));

    // Into a folder, keeping host names; then onto itself, refused.
    Result copied = Run("copy C:\\DATA\\*.TXT C:\\OUT");
    EXPECT_EQ(copied.out, "        2 file(s) copied\n");
    EXPECT_EQ(ReadFile(drive_c_ / "OUT" / "Two long name.txt"), "two\r\n");
    Result itself = Run("copy C:\\DATA\\ONE.TXT C:\\DATA");
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.out, "File cannot be copied onto itself\n        0 file(s) copied\n");
    EXPECT_EQ(ReadFile(data / "ONE.TXT"), "one\r\n");

    // To a name, by a template, and several into one.
    EXPECT_EQ(Run("copy C:\\DATA\\ONE.TXT C:\\OUT\\NEW.TXT").status, 0);
    EXPECT_EQ(ReadFile(drive_c_ / "OUT" / "NEW.TXT"), "one\r\n");
    EXPECT_EQ(Run("copy C:\\DATA\\*.TXT C:\\OUT\\*.BAK").status, 0);
    EXPECT_EQ(ReadFile(drive_c_ / "OUT" / "Two long name.BAK"), "two\r\n");
    EXPECT_EQ(Run("copy C:\\DATA\\*.TXT C:\\OUT\\ALL.TXT").out, "        1 file(s) copied\n");
    EXPECT_EQ(ReadFile(drive_c_ / "OUT" / "ALL.TXT"), "one\r\ntwo\r\n");
    // Again, into a target that is one of the sources: never into itself twice.
    WriteFile(data / "ALL.TXT", "all\r\n");
    EXPECT_EQ(Run("copy C:\\DATA\\*.TXT C:\\DATA\\ONE.TXT").status, 0);
    EXPECT_EQ(ReadFile(data / "ONE.TXT"), "all\r\ntwo\r\n");
    WriteFile(data / "ONE.TXT", "one\r\n");
    fs::remove(data / "ALL.TXT");
    // A copy keeps the date of its source.
    SetTime(data / "KEEP.DOC", Utc(1994, 3, 1, 8, 0));
    Run("copy C:\\DATA\\KEEP.DOC C:\\OUT");
    EXPECT_EQ(fs::last_write_time(drive_c_ / "OUT" / "KEEP.DOC"), fs::last_write_time(data / "KEEP.DOC"));

    // REN never replaces another file; a change of case is fine.
    EXPECT_EQ(Run("ren C:\\OUT\\NEW.TXT ALL.TXT").status, 1);
    EXPECT_EQ(ReadFile(drive_c_ / "OUT" / "ALL.TXT"), "one\r\ntwo\r\n");
    EXPECT_EQ(Run("ren C:\\OUT\\NEW.TXT RENAMED.TXT").status, 0);
    EXPECT_TRUE(fs::exists(drive_c_ / "OUT" / "RENAMED.TXT"));
    EXPECT_EQ(Run("ren C:\\OUT\\TWOLON~1.BAK two.bak").status, 0);
    EXPECT_TRUE(fs::exists(drive_c_ / "OUT" / "two.bak"));
    EXPECT_EQ(Run("ren C:\\OUT\\RENAMED.TXT ..\\UP.TXT").status, 1);

    // TYPE stops at Ctrl-Z and copies the bytes.
    WriteFile(data / "CPM.TXT", std::string("text\x1a"
                                            "junk",
                                            9));
    EXPECT_EQ(Run("type C:\\DATA\\CPM.TXT").out, "text");

    // DEL with wildcards takes files only; *.* asks first.
    fs::create_directories(drive_c_ / "OUT" / "INNER.BAK");
    EXPECT_EQ(Run("del C:\\OUT\\*.BAK").status, 0);
    EXPECT_FALSE(fs::exists(drive_c_ / "OUT" / "ONE.BAK"));
    EXPECT_FALSE(fs::exists(drive_c_ / "OUT" / "two.bak"));
    EXPECT_TRUE(fs::is_directory(drive_c_ / "OUT" / "INNER.BAK"));
    std::size_t before = std::distance(fs::directory_iterator(drive_c_ / "OUT"), fs::directory_iterator());
    Run("cd \\OUT");
    Result refused = Run(nullptr, "del *.*\nn\nexit\n");
    EXPECT_NE(refused.out.find("Are you sure (Y/N)?"), std::string::npos) << refused.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_c_ / "OUT"), fs::directory_iterator()), before);
    Run(nullptr, "del *.*\ny\nexit\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_c_ / "OUT"), fs::directory_iterator()), 1);

    Run("cd \\OUT\\INNER.BAK");
    EXPECT_EQ(Run("rd C:\\OUT\\INNER.BAK").out, "Attempt to remove current directory - C:\\OUT\\INNER.BAK\n");
    Run("cd ..");
    EXPECT_EQ(Run("rd C:\\OUT\\INNER.BAK").status, 0);
    EXPECT_FALSE(fs::exists(drive_c_ / "OUT" / "INNER.BAK"));
}

// A name without wildcards is one file, however many differ from it only
// in case: the exact host name first, else the one its alias stands for.
// COPY writes beside its target under a name that carries its owner; before
// it writes, those a killed copy left there go, never one whose owner lives.
TEST_F(CommandTest, CopyRemovesWhatAKilledCopyLeftThere) {
    const zk::testing::GoneProcess gone = zk::testing::StartAndEndAProcess();
    ASSERT_GT(gone.pid, 0);
    ASSERT_FALSE(gone.start.empty());
    const fs::path out = drive_c_ / "OUT";
    fs::create_directories(out);
    fs::create_directories(drive_c_ / "DATA");
    WriteFile(drive_c_ / "DATA" / "ONE.TXT", "one");
    const std::string dead = ".zk." + std::to_string(gone.pid) + "." + gone.start + ".0000abcd-ONE.TXT";
    const std::string live =
        ".zk." + std::to_string(::getpid()) + "." + zk::testing::ProcessStartTime(::getpid()) + ".0000abcd-ONE.TXT";
    WriteFile(out / dead, "half");
    WriteFile(out / live, "being written");
    EXPECT_EQ(Run("copy C:\\DATA\\ONE.TXT C:\\OUT").status, 0);
    EXPECT_EQ(ReadFile(out / "ONE.TXT"), "one");
    EXPECT_FALSE(fs::exists(out / dead));
    EXPECT_EQ(ReadFile(out / live), "being written");
}

TEST_F(CommandTest, APlainNameNamesOneFileAmongItsCaseVariants) {
    const fs::path data = drive_c_ / "DATA";
    fs::create_directories(data);
    const auto variants = [&] {
        for (const char* name : {"README.TXT", "readme.txt", "ReadMe.Txt"}) WriteFile(data / name, name);
    };
    const auto left = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) names.insert(entry.path().filename().string());
        return names;
    };
    const struct {
        std::string line;
        std::set<std::string> left;
    } cases[] = {
        {"del C:\\DATA\\Readme.txt", {"readme.txt", "ReadMe.Txt"}},  // no such host name: its alias's
        {"del C:\\DATA\\readme.txt", {"README.TXT", "ReadMe.Txt"}},
        {"del C:\\DATA\\README~1.TXT", {"README.TXT", "readme.txt"}},  // ReadMe.Txt sorts before readme.txt
        {"ren C:\\DATA\\ReadMe.Txt OTHER.TXT", {"README.TXT", "readme.txt", "OTHER.TXT"}},
        {"ren C:\\DATA\\readme.txt OTHER.TXT", {"README.TXT", "ReadMe.Txt", "OTHER.TXT"}},
    };
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(data)) fs::remove(entry.path());
        variants();
        const Result result = Run(c.line.c_str());
        EXPECT_EQ(result.status, 0) << c.line << "\n" << result.out;
        EXPECT_EQ(left(), c.left) << c.line;
    }
    // Another file's alias is taken too.
    for (const auto& entry : fs::directory_iterator(data)) fs::remove(entry.path());
    variants();
    EXPECT_EQ(Run("ren C:\\DATA\\readme.txt Readme~1.txt").status, 1);
    EXPECT_EQ(left(), (std::set<std::string>{"README.TXT", "readme.txt", "ReadMe.Txt"}));
    // A listing of the name shows that one file.
    const std::string listing = Run("dir C:\\DATA\\readme.txt").out;
    EXPECT_NE(listing.find("README~2 TXT"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("README   TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  1 File(s)"), std::string::npos) << listing;
}

TEST_F(CommandTest, CopyJoinsTheSourcesThatPlusNames) {
    struct Case {
        const char* line;
        const char* target;   // under C:\DATA
        const char* content;  // nullptr: the target must not exist
        int status;
    } cases[] = {
        {"copy A.TXT+B.TXT C.TXT", "C.TXT", "ab", 0},
        {"copy A.TXT + B.TXT C.TXT", "C.TXT", "ab", 0},
        {"copy A.TXT+B.TXT", "A.TXT", "ab", 0},
        {"copy /b A.TXT+*.DOC ALL.DAT", "ALL.DAT", "axy", 0},
        {"copy \"p+q.txt\"+B.TXT C.TXT", "C.TXT", "pb", 0},
        {"copy B.TXT+A.TXT OUT", "OUT/b.txt", "ba", 0},
        // A missing part never leaves a shorter file that looks whole.
        {"copy A.TXT+NONE.TXT C.TXT", "C.TXT", nullptr, 1},
        {"copy A.TXT C.TXT+B.TXT", "C.TXT", nullptr, 1},
    };
    fs::path data = drive_c_ / "DATA";
    for (const Case& c : cases) {
        fs::remove_all(data);
        fs::create_directories(data / "OUT");
        WriteFile(data / "A.TXT", "a");
        WriteFile(data / "b.txt", "b");
        WriteFile(data / "X.DOC", "x");
        WriteFile(data / "Y.DOC", "y");
        WriteFile(data / "p+q.txt", "p");
        Run("cd \\DATA");
        Result result = Run(c.line);
        EXPECT_EQ(result.status, c.status) << c.line << "\n" << result.out;
        if (c.content) {
            EXPECT_EQ(ReadFile(data / c.target), c.content) << c.line;
            EXPECT_EQ(result.out, "        1 file(s) copied\n") << c.line;
        } else {
            EXPECT_FALSE(fs::exists(data / c.target)) << c.line;
        }
        EXPECT_EQ(ReadFile(data / "b.txt"), "b") << c.line;
    }
}

TEST_F(CommandTest, EnvironmentEchoAndInformation) {
    Result session = Run(nullptr,
                         "set Zk_Test=some value\n"
                         "set\n"
                         "/bin/sh -c \"echo [$ZK_TEST]\"\n"
                         "set ZK_TEST=\n"
                         "/bin/sh -c \"echo [$ZK_TEST]\"\n"
                         "echo\n"
                         "echo.\n"
                         "echo   spaced  out\n"
                         "path\n"
                         "ver\n"
                         "vol d:\n"
                         "exit\n");
    EXPECT_EQ(session.status, 0) << session.err;
    const char* expected[] = {"\nZK_TEST=some value\n",
                              "\n[some value]\n",
                              "\n[]\n",
                              "\nECHO is on\n",
                              "echo.\n\n",
                              "\n  spaced  out\n",
                              "\nPATH=",
                              "Zel-Kor DOS Version 3.00",
                              " Volume in drive D has no label\n"};
    for (const char* text : expected) EXPECT_NE(session.out.find(text), std::string::npos) << text;
}

// The drive map and the session are opened when a line first needs them:
// a line that needs neither runs without them, every other line still
// stops at a map that cannot be opened.
TEST_F(CommandTest, ADriveMapThatCannotBeOpenedStopsTheLinesThatNeedIt) {
    fs::create_directories(root_ / "broken");
    WriteFile(root_ / "broken" / "zelkor", "a file where the folder of the map belongs");
    setenv("XDG_CONFIG_HOME", (root_ / "broken").c_str(), 1);
    const Result ver = Run("ver");
    EXPECT_EQ(ver.status, 0) << ver.err;
    EXPECT_NE(ver.out.find("Zel-Kor DOS Version 3.00"), std::string::npos) << ver.out;
    for (const char* line : {"dir", "cd", "ver > OUT.TXT", "/bin/true", "c:"}) {
        const Result needs = Run(line);
        EXPECT_EQ(needs.status, 1) << line;
        EXPECT_TRUE(needs.err.starts_with("command: ")) << line << ": " << needs.err;
    }
    const Result interactive = Run(nullptr, "ver\n");
    EXPECT_EQ(interactive.status, 1);
    EXPECT_EQ(interactive.out, "");
    EXPECT_TRUE(interactive.err.starts_with("command: ")) << interactive.err;
}

TEST_F(CommandTest, MountAddsListsAndRemovesDrives) {
    fs::create_directories(root_ / "stick");
    WriteFile(root_ / "stick" / "ON.TXT", "x");
    EXPECT_EQ(Run(("mount X: " + (root_ / "stick").string()).c_str()).status, 0);
    EXPECT_NE(Run("dir X:\\").out.find("ON       TXT"), std::string::npos);
    EXPECT_EQ(Run("mount y: /nowhere/at/all").status, 0);
    std::string list = Run("mount").out;
    EXPECT_NE(list.find("X: => " + (root_ / "stick").string() + "\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Y: => /nowhere/at/all  (not ready)\n"), std::string::npos) << list;
    EXPECT_EQ(Run("y:").out, std::string(dos::FailureMessage(dos::FailureCode::DiskNotReady)) + "\n");
    EXPECT_EQ(Run("mount X: /D").status, 0);
    EXPECT_EQ(Run("dir X:\\").out, "Invalid drive\n");
    EXPECT_EQ(Run("mount C: /D").out, "Cannot remove the current drive\n");
    EXPECT_TRUE(dos::DriveMap::Open().Exists('C'));
    Run("d:");
    EXPECT_EQ(Run("mount C: /D").out, "Cannot remove drive C:, which holds C:\\ZELKOR\n");
    EXPECT_TRUE(dos::DriveMap::Open().Exists('C'));
}

TEST_F(CommandTest, DriveAndDirectoryChangesOutliveTheProcess) {
    fs::create_directories(drive_c_ / "X");
    fs::create_directories(root_ / "home" / "PLACE");
    EXPECT_EQ(Run("cd \\x").status, 0);
    EXPECT_EQ(Run("cd").out, "C:\\X\n");
    EXPECT_EQ(Run("d:").status, 0);
    EXPECT_EQ(Run("cd").out, "D:\\\n");
    EXPECT_EQ(Run("cd C:").out, "C:\\X\n");
    session_->Reload();
    EXPECT_EQ(session_->current_drive(), 'D');
    EXPECT_EQ(session_->current_dir('C'), "\\X");

    // An interactive run fed through a pipe, as a script of lines.
    Result piped = Run(nullptr, "C:\r\nCD \\X\\..\r\nD:\r\nCD PLACE\r\nEXIT\r\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("D:\\PLACE>EXIT"), std::string::npos) << piped.out;
    session_->Reload();
    EXPECT_EQ(session_->current_drive(), 'D');
    EXPECT_EQ(session_->current_dir('D'), "\\PLACE");
    EXPECT_EQ(session_->current_dir('C'), "\\");

    // The end of input ends an interactive run as EXIT does; an empty run too.
    EXPECT_EQ(Run(nullptr, "").status, 0);
}

// Reads from the pseudo terminal until `needle` has appeared or 10 s passed.
bool ReadUntil(int fd, std::string& seen, std::string_view needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd waiting {
            fd, POLLIN, 0
        };
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return seen.find(needle) != std::string::npos;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The interactive interpreter on a pseudo terminal, typed into as a user
// types: each key only once what it answers is on the screen. With
// `slow_modes`, every change of the terminal's modes takes 30 ms (a
// preloaded tcsetattr), so a prompt shown before its key mode is in force
// meets its key in the wrong mode every time, not once in hundreds of runs.
void InteractiveScript(const fs::path& root, bool slow_modes) {
    fs::create_directories(root / "home" / "Somewhere");
    for (int i = 0; i < 30; ++i) WriteFile(root / "home" / "Somewhere" / ("F" + std::to_string(i)), "");
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TERM", "xterm-256color", 1);
        if (slow_modes) {
            setenv("LD_PRELOAD", ZK_SLOW_TCSETATTR, 1);
            // A sanitizer runtime wants to be loaded first; here it comes second.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        execl(ZK_COMMAND_PATH, "command", static_cast<char*>(nullptr));
        _exit(126);
    }
    // Whatever way the script ends, the interpreter goes with it.
    struct Reaper {
        pid_t pid;
        int fd;
        ~Reaper() {
            if (pid > 0) zk::testing::KillAndReap(pid);
            close(fd);
        }
    } reaper{child, master};
    std::string seen;
    // Types keys and waits for `then_wait_for` in what the terminal shows next.
    auto type = [&](std::string_view keys, std::string_view then_wait_for) {
        if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
        std::string fresh;
        const bool came = ReadUntil(master, fresh, then_wait_for);
        seen += fresh;
        if (!came) ADD_FAILURE() << "waiting for " << then_wait_for << " in\n" << seen;
        return came;
    };
    ASSERT_TRUE(ReadUntil(master, seen, "C:\\>")) << seen;
    ASSERT_TRUE(type("d:\r", "D:\\>"));
    ASSERT_TRUE(type("cd \\somewhere\r", "D:\\SOMEWH~1>"));
    // "EHO hi", Home, Right, "C": ECHO hi. Then Up and Enter runs it again.
    ASSERT_TRUE(type("EHO hi", "EHO hi"));
    ASSERT_TRUE(type("\x1b[H", "\r"));
    ASSERT_TRUE(type("\x1b[C", "["));
    ASSERT_TRUE(type("C\r", "\r\nhi\r\n"));
    ASSERT_TRUE(type("\x1b[A", "ECHO hi"));
    ASSERT_TRUE(type("\r", "\r\nhi\r\n"));
    // Backspace and Delete, and ESC alone clearing the line.
    ASSERT_TRUE(type("junk", "junk"));
    ASSERT_TRUE(type("\x1b", "\x1b[K"));
    ASSERT_TRUE(type("ecxx\x7f\x7fho okx\x1b[D\x1b[3~\r", "\r\nok\r\n"));
    // Lines typed ahead in one go all run.
    ASSERT_TRUE(type("echo one\recho two\r", "\r\ntwo\r\n"));
    EXPECT_NE(seen.find("\r\none\r\n"), std::string::npos);
    // DIR /P holds after a screenful until a key comes.
    ASSERT_TRUE(type("dir /p\r", "Press any key to continue . . ."));
    EXPECT_EQ(seen.find("File(s)"), std::string::npos);
    ASSERT_TRUE(type("\x1b[15~", "File(s)"));
    // Ctrl-C at the pause ends the listing and goes back to the prompt.
    ASSERT_TRUE(type("dir /p\r", "Press any key to continue . . ."));
    std::size_t stopped_at = seen.size();
    ASSERT_TRUE(type("\x03", "D:\\SOMEWH~1>"));
    EXPECT_NE(seen.find("^C", stopped_at), std::string::npos) << seen.substr(stopped_at);
    EXPECT_EQ(seen.find("File(s)", stopped_at), std::string::npos) << seen.substr(stopped_at);
    // DEL *.*'s question: the answer is seen as it is typed, and one typed
    // ahead with the command is its answer.
    ASSERT_TRUE(type("del *.*\rn\r", "Are you sure (Y/N)?n\x1b[K"));
    ASSERT_TRUE(type("echo kept\r", "\r\nkept\r\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "home" / "Somewhere"), fs::directory_iterator()), 30);
    ASSERT_TRUE(type("del *.*\r", "Are you sure (Y/N)?"));
    ASSERT_TRUE(type("y\r", "D:\\SOMEWH~1>"));
    EXPECT_TRUE(fs::is_empty(root / "home" / "Somewhere"));
    ASSERT_TRUE(type("exit\r", "exit"));
    std::string rest;
    ReadUntil(master, rest, "never comes");
    const std::optional<int> wait_status =
        zk::testing::WaitExit(child, std::chrono::seconds(10), "the interpreter after EXIT");
    reaper.pid = 0;
    ASSERT_TRUE(wait_status);
    EXPECT_TRUE(WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == 0);
    EXPECT_EQ(seen.find("Bad command"), std::string::npos) << seen;
}

TEST_F(CommandTest, InteractiveOnATerminalEditsLinesAndKeepsTheSession) {
    InteractiveScript(root_, false);
    if (HasFatalFailure()) return;
    session_->Reload();
    EXPECT_EQ(session_->current_drive(), 'D');
    EXPECT_EQ(session_->current_dir('D'), "\\SOMEWH~1");
}

TEST_F(CommandTest, InteractiveOnATerminalSlowToChangeModesLosesNoKey) { InteractiveScript(root_, true); }

TEST_F(CommandTest, BundledArchiversAreFoundWithoutRegardToCase) {
    fs::path libexec = fs::path(ZK_COMMAND_PATH).parent_path();
    if (!fs::exists(libexec / "pkunzip")) GTEST_SKIP() << "no pkunzip built beside command";
    for (const char* line : {"PKUNZIP", "pkunzip.exe", "PkUnZip -v C:\\NONE.ZIP"}) {
        SCOPED_TRACE(line);
        Result result = Run(line);
        EXPECT_EQ(result.err.find("Bad command or file name"), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("Bad command or file name"), std::string::npos) << result.out;
    }
}

}  // namespace
