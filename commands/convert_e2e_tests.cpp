// Convert through the real front end, the real interpreter and the real
// archivers, with a recorder in front that notes every line and can make
// one step fail on purpose. What must never happen: a source archive
// deleted without a new one that holds every member.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "commands/convert_check.h"
#include "dos/archivers/common/crc.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"
#include "commands/testing/headless_front_end.h"
#include "dos/drives/test_world.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/video_memory.h"
#include "screen/text.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;  // upper-cased name -> bytes

using commands::testing::Step;

class Convert : public commands::testing::HeadlessFrontEnd {
protected:
    void SetUp() override {
        HeadlessFrontEnd::SetUp();
        setenv("ZK_RECORD_PASS", "all", 1);
    }

    // The members every test archive holds: text, binary and an empty file.
    Contents Payload() {
        std::mt19937 random(7);
        std::string binary(70000, '\0');
        for (char& b : binary) b = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 3);
        return {{"A.TXT", "hello\r\nworld\r\n"}, {"DATA.BIN", binary}, {"EMPTY.DAT", ""}};
    }
    // An archive made by Info-ZIP zip in the source folder, members at its
    // top level unless `folder` is given.
    void MakeZip(const std::string& name, const Contents& members, const std::string& folder = "") {
        const fs::path work = root_ / ("zip-" + name);
        fs::create_directories(work / folder);
        for (const auto& [member, bytes] : members) {
            std::ofstream(work / folder / member, std::ios::binary) << bytes;
        }
        const std::string command = "cd '" + work.string() + "' && zip -qr '" + (data_ / name).string() + "' .";
        ASSERT_EQ(zk::testing::Sh(command).status, 0) << command;
    }

    // Runs F4, the menu letter and the entry; `report` waits for the
    // report of kept archives and its key wait.
    bool RunConvert(char letter, const std::string& entry, bool report = false) {
        std::vector<Step> steps = {
            {[this] { return Ready(); }, "Tab F4"},
            {[this] { return Shows("(m) ESC"); }, "", std::string(1, letter)},
            {[this] { return Shows("file to be converted"); }, "", entry + "\r"},
            {[this] { return Shows("CORRECT ?"); }, "", "y"},
        };
        if (report) steps.push_back({[this] { return Shows("Press any key to continue"); }, "Space"});
        steps.push_back({[this] { return Ready(); }});
        return Run(steps);
    }

    // What an independent tool extracts from an archive, by upper-cased name.
    Contents ExtractWith(const std::string& tool, const fs::path& archive) {
        const fs::path work = root_ / ("check-" + archive.filename().string());
        fs::remove_all(work);
        fs::create_directories(work);
        const std::string command =
            "cd '" + work.string() + "' && " + tool + " '" + archive.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(zk::testing::Sh(command).status, 0) << command;
        Contents contents;
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            contents[screen::UpperCase(entry.path().filename().string())] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
        return contents;
    }

    // The report as one text: a line longer than a row goes on in the next.
    std::string Reported() const {
        std::string rows;
        std::stringstream screen(screen_before_keys_);
        for (std::string row; std::getline(screen, row);) rows += row.substr(0, 79);
        return rows;
    }

    bool ScratchGone() const {
        return !fs::exists(drive_c_ / "convert") && !fs::exists(drive_c_ / "ZELKOR" / ".zk-convert-scratch");
    }
};

// Names whose contents differ, for a readable failure.
std::string Differences(const Contents& actual, const Contents& expected) {
    std::string text;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += name + " missing; ";
        else if (found->second != bytes)
            text += name + " differs; ";
    }
    for (const auto& [name, bytes] : actual) {
        if (!expected.contains(name)) text += name + " extra; ";
    }
    return text;
}

std::string Show(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  [" + line + "]\n";
    return text;
}

TEST_F(Convert, OneArchiveToArcAndToLzhKeepsEveryMemberByteForByte) {
    const struct {
        char letter;
        std::string converted, tool;
        Lines lines;
    } cases[] = {
        {'a',
         "FOO.arc",
         "nomarch",
         {"pkunzip -v C:\\DATA\\FOO.ZIP", "pkunzip C:\\DATA\\FOO.ZIP C:\\convert\\",
          "pkpak a D:\\OUT\\FOO.arc C:\\convert\\*.*", "pkunpak -t D:\\OUT\\FOO.arc", "pkunpak -v D:\\OUT\\FOO.arc"}},
        {'e',
         "FOO.lzh",
         "lha xq",
         {"pkunzip -v C:\\DATA\\FOO.ZIP", "pkunzip C:\\DATA\\FOO.ZIP C:\\convert\\",
          "LHarc a D:\\OUT\\FOO.lzh C:\\convert\\*.*", "LHarc t D:\\OUT\\FOO.lzh", "LHarc l D:\\OUT\\FOO.lzh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converted);
        fs::remove(record_);
        MakeZip("FOO.ZIP", Payload());
        ASSERT_TRUE(RunConvert(c.letter, "FOO.ZIP"));
        EXPECT_EQ(Recorded(), c.lines) << Show(Recorded());
        EXPECT_FALSE(fs::exists(data_ / "FOO.ZIP"));
        ASSERT_TRUE(fs::exists(out_ / c.converted));
        EXPECT_EQ(Differences(ExtractWith(c.tool, out_ / c.converted), Payload()), "");
        EXPECT_TRUE(ScratchGone());
    }
}

TEST_F(Convert, AllArchivesModeConvertsEachListedArchive) {
    MakeZip("FOO.ZIP", Payload());
    MakeZip("BAR.ZIP", {{"ONE.TXT", "1"}});
    std::ofstream(data_ / "NOTES.LZH") << "not listed";
    // Records an earlier run left behind: emptied before the listing.
    std::ofstream(drive_c_ / "ZELKOR" / "Convert.Dat")
        << std::string(5, ' ') + "GHOST       ZIP" + std::string(200, ' ');
    ASSERT_TRUE(RunConvert('e', "*.zip"));
    EXPECT_EQ(Recorded(), (Lines{
                              "dir C:\\DATA\\*.zip > convert.$$$",
                              "pkunzip -v C:\\DATA\\BAR.ZIP",
                              "pkunzip  C:\\DATA\\BAR.ZIP C:\\convert\\",
                              "LHarc a  D:\\OUT\\BAR.lzh C:\\convert\\*.*",
                              "LHarc t D:\\OUT\\BAR.lzh",
                              "LHarc l D:\\OUT\\BAR.lzh",
                              "pkunzip -v C:\\DATA\\FOO.ZIP",
                              "pkunzip  C:\\DATA\\FOO.ZIP C:\\convert\\",
                              "LHarc a  D:\\OUT\\FOO.lzh C:\\convert\\*.*",
                              "LHarc t D:\\OUT\\FOO.lzh",
                              "LHarc l D:\\OUT\\FOO.lzh",
                          }))
        << Show(Recorded());
    EXPECT_EQ(Differences(ExtractWith("lha xq", out_ / "FOO.lzh"), Payload()), "");
    EXPECT_EQ(Differences(ExtractWith("lha xq", out_ / "BAR.lzh"), (Contents{{"ONE.TXT", "1"}})), "");
    EXPECT_FALSE(fs::exists(data_ / "FOO.ZIP"));
    EXPECT_FALSE(fs::exists(data_ / "BAR.ZIP"));
    EXPECT_TRUE(fs::exists(data_ / "NOTES.LZH"));
    for (const char* work : {"Convert.Dat", "convert.$$$"}) {
        EXPECT_FALSE(fs::exists(drive_c_ / "ZELKOR" / work)) << work;
    }
    EXPECT_TRUE(ScratchGone());
}

// Long host names are listed under numbered aliases, and deleting one
// converted archive renumbers the rest: each listed archive is still the
// one converted, under the name the listing gave it, and none is missed.
TEST_F(Convert, AllArchivesModeConvertsEveryArchiveListedUnderAnAlias) {
    MakeZip("Long Name One.zip", {{"ONE.TXT", "1"}});
    MakeZip("Long Name Three.zip", {{"THREE.TXT", "3"}});
    MakeZip("Long Name Two.zip", {{"TWO.TXT", "2"}});
    ASSERT_TRUE(RunConvert('e', "*.ZIP"));
    const struct {
        std::string converted;
        Contents members;
    } expected[] = {
        {"LONGNA~1.lzh", {{"ONE.TXT", "1"}}},
        {"LONGNA~2.lzh", {{"THREE.TXT", "3"}}},
        {"LONGNA~3.lzh", {{"TWO.TXT", "2"}}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.converted);
        ASSERT_TRUE(fs::exists(out_ / e.converted)) << Show(Recorded());
        EXPECT_EQ(Differences(ExtractWith("lha xq", out_ / e.converted), e.members), "");
    }
    EXPECT_TRUE(fs::is_empty(data_)) << Show(Recorded());
    EXPECT_TRUE(ScratchGone());
}

// A step that fails keeps the source archive, in both modes; a new archive
// the conversion made is removed, one that stood there before is not.
TEST_F(Convert, NoSourceArchiveIsDeletedUnlessItsConversionVerifiablySucceeded) {
    const struct {
        std::string name;
        std::string fail;  // the line prefix that fails
        bool all_archives;
        bool stood_before;   // a FOO.arc in the target before the conversion
        std::string reason;  // shown on the screen
    } cases[] = {
        {"create fails", "pkpak a D:", false, false, "making FOO.arc failed (exit status 1: skipped some)"},
        {"create fails, all archives", "pkpak a  D:\\OUT\\FOO", true, false, "making FOO.arc failed"},
        {"extract fails", "pkunzip C:", false, false, "extracting it failed"},
        {"test fails: the new archive goes", "pkunpak -t", false, false, "testing FOO.arc failed"},
        {"test fails, all archives", "pkunpak -t D:\\OUT\\FOO", true, false, "testing FOO.arc failed"},
        {"an archive that stood there stays", "pkunpak -t", false, true, "FOO.arc is in the target already"},
        {"the listing of the new archive fails", "pkunpak -v", false, false, "listing it failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_);
        fs::create_directories(out_);
        fs::remove(data_ / "FOO.ZIP");
        MakeZip("FOO.ZIP", Payload());
        MakeZip("BAR.ZIP", {{"ONE.TXT", "1"}});
        if (c.stood_before) std::ofstream(out_ / "FOO.arc") << "older";
        const std::string zip = [&] {
            std::ifstream in(data_ / "FOO.ZIP", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        setenv("ZK_RECORD_FAIL", c.fail.c_str(), 1);
        ASSERT_TRUE(RunConvert('a', c.all_archives ? "*.ZIP" : "FOO.ZIP", true));
        // The report stood on the screen until the key.
        EXPECT_NE(screen_before_keys_.find("C:\\DATA\\FOO.ZIP kept: " + c.reason), std::string::npos)
            << screen_before_keys_;
        std::ifstream in(data_ / "FOO.ZIP", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), zip);
        EXPECT_EQ(fs::exists(out_ / "FOO.arc"), c.stood_before);
        if (c.stood_before) {
            EXPECT_EQ(Slurp(out_ / "FOO.arc"), "older");
        }
        EXPECT_TRUE(ScratchGone());
        // In the all-archives mode the next archive follows.
        EXPECT_EQ(fs::exists(out_ / "BAR.arc"), c.all_archives);
        EXPECT_EQ(fs::exists(data_ / "BAR.ZIP"), !c.all_archives);
        fs::remove(data_ / "BAR.ZIP");
    }
}

// The create step adds to an archive of the new name that stands in the
// target already, replacing its members of the same names: those would be
// gone, and the source deleted. Neither archive is touched.
TEST_F(Convert, AnArchiveOfTheNewNameInTheTargetIsNeverAddedTo) {
    MakeZip("FOO.ZIP", {{"A.TXT", "new"}});
    const fs::path work = root_ / "arc-old";
    fs::create_directories(work);
    std::ofstream(work / "A.TXT") << "old";
    const std::string command =
        "cd '" + work.string() + "' && arc a '" + (out_ / "FOO.arc").string() + "' A.TXT >/dev/null";
    ASSERT_EQ(zk::testing::Sh(command).status, 0) << command;
    const std::string before = Slurp(out_ / "FOO.arc");
    for (const std::string entry : {"FOO.ZIP", "*.ZIP"}) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(RunConvert('a', entry, true));
        EXPECT_NE(screen_before_keys_.find("C:\\DATA\\FOO.ZIP kept: FOO.arc is in the target already"),
                  std::string::npos)
            << screen_before_keys_;
        EXPECT_EQ(Slurp(out_ / "FOO.arc"), before);
        EXPECT_TRUE(fs::exists(data_ / "FOO.ZIP"));
        EXPECT_TRUE(ScratchGone());
    }
}

// Behind a source path of the longest kind the reason still shows in full,
// carried on to the next row.
TEST_F(Convert, TheReportShowsTheWholeReasonBehindALongSourcePath) {
    const std::string folder = "ARCHIVES.OLD\\FROM1991\\BBS.DLS\\UTILITY.PKZ\\X";  // 46 characters with the drive
    data_ = drive_c_ / "ARCHIVES.OLD" / "FROM1991" / "BBS.DLS" / "UTILITY.PKZ" / "X";
    fs::create_directories(data_);
    std::ofstream(drive_c_ / "ZELKOR" / "zk30.cfg", std::ios::binary) << Field("C:\\" + folder) + Field("D:\\OUT");
    MakeZip("LONGNAME.ZIP", {{"A.TXT", "a"}});
    setenv("ZK_RECORD_FAIL", "pkpak a D:", 1);
    ASSERT_TRUE(RunConvert('a', "LONGNAME.ZIP", true));
    std::string rows;
    std::stringstream screen(screen_before_keys_);
    for (std::string row; std::getline(screen, row);) rows += row.substr(0, 79);
    EXPECT_NE(
        rows.find("C:\\" + folder + "\\LONGNAME.ZIP kept: making LONGNAME.arc failed (exit status 1: skipped some)"),
        std::string::npos)
        << screen_before_keys_;
    EXPECT_TRUE(fs::exists(data_ / "LONGNAME.ZIP"));
}

TEST_F(Convert, MembersTheExtractStepWouldLoseOrMergeKeepTheSource) {
    const struct {
        std::string name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a member in a folder",
         [&] {
             MakeZip("FOO.ZIP", {{"IN.TXT", "x"}}, "sub");
         },
         "it holds folders, which the conversion would flatten"},
        // The extractor itself refuses it, saying why.
        {"a name DOS cannot see",
         [&] {
             MakeZip("FOO.ZIP", {{".profile", "x"}, {"A.TXT", "a"}});
         },
         ".profile: a hidden name (it begins with '.'), not written"},
        // Whichever step refuses the pair, the source stays.
        {"two names DOS takes for one",
         [&] {
             MakeZip("FOO.ZIP", {{"a.txt", "1"}, {"A.TXT", "2"}});
         },
         "C:\\DATA\\FOO.ZIP kept: "},
        {"not an archive", [&] { std::ofstream(data_ / "FOO.ZIP") << "garbage"; }, "listing it failed"},
        {"no such archive", [] {}, "C:\\DATA\\FOO.ZIP: no such archive, nothing converted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data_ / "FOO.ZIP");
        fs::remove_all(root_ / "zip-FOO.ZIP");
        c.make();
        const bool existed = fs::exists(data_ / "FOO.ZIP");
        ASSERT_TRUE(RunConvert('e', "FOO.ZIP", true));
        EXPECT_NE(screen_before_keys_.find(c.reason), std::string::npos) << screen_before_keys_;
        EXPECT_EQ(fs::exists(data_ / "FOO.ZIP"), existed);
        EXPECT_FALSE(fs::exists(out_ / "FOO.lzh"));
        EXPECT_TRUE(ScratchGone());
    }
}

TEST_F(Convert, AScratchFolderOfTheUsersIsNeverTouchedALeftoverOfOursIsCleared) {
    MakeZip("FOO.ZIP", Payload());
    fs::create_directories(drive_c_ / "convert");
    std::ofstream(drive_c_ / "convert" / "MINE.TXT") << "mine";
    ASSERT_TRUE(RunConvert('a', "FOO.ZIP", true));
    EXPECT_NE(screen_before_keys_.find("C:\\convert is a folder of yours"), std::string::npos) << screen_before_keys_;
    EXPECT_TRUE(fs::exists(data_ / "FOO.ZIP"));
    EXPECT_TRUE(fs::exists(drive_c_ / "convert" / "MINE.TXT"));
    EXPECT_FALSE(fs::exists(out_ / "FOO.arc"));

    // The same folder left by an interrupted conversion (the marker beside
    // the work files) is cleared and the conversion runs.
    // A marker for another folder does not make this one ours.
    std::ofstream(drive_c_ / "ZELKOR" / ".zk-convert-scratch") << "1:2\n";
    ASSERT_TRUE(RunConvert('a', "FOO.ZIP", true));
    EXPECT_TRUE(fs::exists(drive_c_ / "convert" / "MINE.TXT"));
    EXPECT_TRUE(fs::exists(data_ / "FOO.ZIP"));
    std::ofstream(drive_c_ / "ZELKOR" / ".zk-convert-scratch")
        << commands::ScratchIdentity(drive_c_ / "convert") << "\n";
    ASSERT_TRUE(RunConvert('a', "FOO.ZIP"));
    EXPECT_FALSE(fs::exists(data_ / "FOO.ZIP"));
    EXPECT_EQ(Differences(ExtractWith("nomarch", out_ / "FOO.arc"), Payload()), "");
    EXPECT_TRUE(ScratchGone());

    // A leftover the user removed by hand, and a folder of the user's made
    // later under the same name: the file system may give it the inode the
    // leftover had, and it is still not ours.
    MakeZip("FOO.ZIP", Payload());
    fs::remove(out_ / "FOO.arc");
    fs::create_directories(drive_c_ / "convert");
    const auto inode = [&] {
        struct stat info {};
        ::lstat((drive_c_ / "convert").c_str(), &info);
        return info.st_ino;
    };
    const auto leftover = inode();
    std::ofstream(drive_c_ / "ZELKOR" / ".zk-convert-scratch")
        << commands::ScratchIdentity(drive_c_ / "convert") << "\n";
    fs::remove(drive_c_ / "convert");
    fs::create_directories(drive_c_ / "convert");
    if (inode() != leftover) GTEST_SKIP() << "this file system did not give the new folder the old inode";
    std::ofstream(drive_c_ / "convert" / "MINE.TXT") << "mine";
    ASSERT_TRUE(RunConvert('a', "FOO.ZIP", true));
    EXPECT_NE(screen_before_keys_.find("C:\\convert is a folder of yours"), std::string::npos) << screen_before_keys_;
    EXPECT_TRUE(fs::exists(drive_c_ / "convert" / "MINE.TXT"));
    EXPECT_TRUE(fs::exists(data_ / "FOO.ZIP"));
}

TEST_F(Convert, AnArchiveNameWithWildcardsConvertsNothing) {
    MakeZip("FOO.ZIP", Payload());
    MakeZip("FOB.ZIP", Payload());
    ASSERT_TRUE(RunConvert('a', "FO?.ZIP", true));
    EXPECT_NE(screen_before_keys_.find("FO?.ZIP names no one archive"), std::string::npos);
    EXPECT_EQ(Recorded(), Lines{});
    EXPECT_TRUE(fs::exists(data_ / "FOO.ZIP"));
    EXPECT_TRUE(fs::exists(data_ / "FOB.ZIP"));
}

// A Python literal of the bytes: b'...' with every byte escaped.
std::string PyBytes(const std::string& bytes) {
    std::string literal = "b'";
    char escape[8];
    for (const unsigned char c : bytes) {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        literal += escape;
    }
    return literal + "'";
}
// An ARC archive of stored members, written here byte by byte: no tool of
// today writes the names the DOS world met (a folder path, a drive letter).
void WriteArc(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string bytes;
    const auto u16 = [&](unsigned v) {
        bytes += static_cast<char>(v & 0xFF), bytes += static_cast<char>(v >> 8 & 0xFF);
    };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    for (const auto& [name, data] : members) {
        bytes += '\x1A';
        bytes += '\x02';  // stored
        std::string field = name;
        field.resize(13, '\0');
        bytes += field;
        u32(static_cast<std::uint32_t>(data.size()));
        u16((11u << 9) | (1u << 5) | 1u);  // 1 Jan 1991
        u16(0);
        u16(zkarc::Crc16Arc(data));
        u32(static_cast<std::uint32_t>(data.size()));
        bytes += data;
    }
    bytes += "\x1A";
    bytes += '\0';
    std::ofstream(archive, std::ios::binary) << bytes;
}

// A ZIP with the members in this order, names as given (Python's zipfile
// writes two of one name where Info-ZIP zip would not). The script and
// the members' bytes go through files beside the archive, removed after.
void WriteZip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<fs::path> parts;
    std::string script =
        "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n";
    for (const auto& [name, data] : members) {
        parts.push_back(archive.string() + ".part" + std::to_string(parts.size()));
        std::ofstream(parts.back(), std::ios::binary) << data;
        script += "z.writestr(" + PyBytes(name) + ".decode(), open(" + PyBytes(parts.back().string()) +
                  ".decode(), 'rb').read())\n";
    }
    script += "z.close()\n";
    parts.push_back(archive.string() + ".py");
    std::ofstream(parts.back()) << script;
    const zk::testing::Ran ran = zk::testing::Run({"python3", parts.back().string(), archive.string()});
    for (const fs::path& part : parts) fs::remove(part);
    ASSERT_EQ(ran.status, 0) << "python3 " << parts.back() << ": " << ran.err;
}

// Each case through F4 keeps its source as it was, says why, and leaves
// neither a new archive nor a scratch folder. The extract step never
// meets a question: it runs with no terminal on its input.
TEST_F(Convert, MembersThatWouldNotComeOutOneToOneUnderTheirNamesKeepTheSource) {
    using Members = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string name;
        char letter;
        std::string archive;  // in C:\DATA
        std::function<void(const fs::path&)> make;
        std::string reason;
    } cases[] = {
        {"three members, one DOS name", 'a', "FOO.ZIP",
         [](const fs::path& a) {
             WriteZip(a, Members{{"DUP.TXT", "first"}, {"DUP.TXT", "second"}, {"dup.txt", "third"}});
         },
         "two members named DUP.TXT"},
        {"one name in two folders of an ARC", 'c', "FOO.ARC",
         [](const fs::path& a) {
             WriteArc(a, {{"x\\A.TXT", "one"}, {"y\\A.TXT", "two"}});
         },
         "two members named A.TXT"},
        {"a drive letter in a name", 'k', "FOO.ARC",
         [](const fs::path& a) {
             WriteArc(a, {{"C:A.TXT", "one"}, {"A.TXT", "two"}});
         },
         "two members named A.TXT"},
        {"one folder path in an ARC", 'g', "FOO.ARC",
         [](const fs::path& a) {
             WriteArc(a, {{"x\\A.TXT", "one"}});
         },
         "it holds folders, which the conversion would flatten"},
        {"long names to ARC", 'a', "FOO.ZIP",
         [](const fs::path& a) {
             WriteZip(a, Members{{"Long file name.txt", "1"}, {"Long file nam2.txt", "2"}});
         },
         "names longer than 8.3 would be renamed: Long file name.txt"},
        {"a name and the alias it would get", 'i', "FOO.ZIP",
         [](const fs::path& a) {
             WriteZip(a, Members{{"LONGFI~1.TXT", "1"}, {"Long file name.txt", "2"}});
         },
         "names longer than 8.3 would be renamed: Long file name.txt"},
        {"names differing in case", 'e', "FOO.ZIP",
         [](const fs::path& a) {
             WriteZip(a, Members{{"ReadMe.txt", "1"}, {"README.TXT", "2"}, {"readme.txt", "3"}});
         },
         "two members named README.TXT"},
    };
    setenv("ZK_RECORD_INPUT", "1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(data_)) fs::remove_all(entry.path());
        c.make(data_ / c.archive);
        const std::string before = Slurp(data_ / c.archive);
        ForgetLines();
        ASSERT_TRUE(RunConvert(c.letter, c.archive, true));
        EXPECT_NE(Reported().find("C:\\DATA\\" + c.archive + " kept: " + c.reason), std::string::npos)
            << screen_before_keys_;
        EXPECT_EQ(Slurp(data_ / c.archive), before);
        EXPECT_TRUE(fs::is_empty(out_)) << Show(Recorded());
        EXPECT_TRUE(ScratchGone());
        // Refused on the member list: a ZIP source before anything was
        // extracted, an ARC one in the extraction's own run, what it wrote
        // gone with the scratch folder.
        EXPECT_EQ(Recorded().size(), 1u) << Show(Recorded());
    }
    // What converts cleanly still does, its extract step with no terminal
    // on its input, and in the lower-case names an ARC keeps in upper case.
    for (const auto& entry : fs::directory_iterator(data_)) fs::remove_all(entry.path());
    WriteZip(data_ / "FOO.ZIP", Members{{"readme.txt", "read me"}, {"NOEXT", "x"}});
    ForgetLines();
    ASSERT_TRUE(RunConvert('a', "FOO.ZIP"));
    EXPECT_EQ(Recorded(), (Lines{"pkunzip -v C:\\DATA\\FOO.ZIP", "pkunzip C:\\DATA\\FOO.ZIP C:\\convert\\  (no input)",
                                 "pkpak a D:\\OUT\\FOO.arc C:\\convert\\*.*", "pkunpak -t D:\\OUT\\FOO.arc",
                                 "pkunpak -v D:\\OUT\\FOO.arc"}));
    EXPECT_FALSE(fs::exists(data_ / "FOO.ZIP"));
    EXPECT_EQ(
        Differences(ExtractWith("nomarch", out_ / "FOO.arc"), (Contents{{"README.TXT", "read me"}, {"NOEXT", "x"}})),
        "");
    // An ARC source gives its member list in the extraction's own run, the
    // new ZIP is listed and tested by the create step's own run once made,
    // and a clean one converts.
    WriteArc(data_ / "BAR.ARC", {{"A.TXT", "one"}, {"B.TXT", ""}});
    ForgetLines();
    ASSERT_TRUE(RunConvert('c', "BAR.ARC"));
    EXPECT_EQ(Recorded(), (Lines{"pkunpak C:\\DATA\\BAR.ARC C:\\convert\\  (no input)",
                                 "pkzip D:\\OUT\\BAR.zip C:\\convert\\*.*"}));
    EXPECT_FALSE(fs::exists(data_ / "BAR.ARC"));
    EXPECT_EQ(Differences(ExtractWith("unzip -qq", out_ / "BAR.zip"), (Contents{{"A.TXT", "one"}, {"B.TXT", ""}})), "");
    // An LZH source does the same, with its path listing.
    {
        const fs::path work = root_ / "lzh-QUX";
        fs::create_directories(work);
        std::ofstream(work / "A.TXT") << "one";
        const std::string command = "cd '" + work.string() + "' && jlha a '" + (data_ / "QUX.LZH").string() + "' A.TXT";
        ASSERT_EQ(zk::testing::Sh(command + " >/dev/null 2>&1").status, 0) << command;
    }
    ForgetLines();
    ASSERT_TRUE(RunConvert('f', "QUX.LZH"));
    EXPECT_EQ(Recorded(), (Lines{"LHarc e C:\\DATA\\QUX.LZH C:\\convert\\  (no input)",
                                 "pkzip D:\\OUT\\QUX.zip C:\\convert\\*.*"}));
    EXPECT_FALSE(fs::exists(data_ / "QUX.LZH"));
    EXPECT_EQ(Differences(ExtractWith("unzip -qq", out_ / "QUX.zip"), (Contents{{"A.TXT", "one"}})), "");
    // Where the member list and the check do not come through (an
    // interpreter that passes its programs no other descriptors), the
    // listing and the check run on their own.
    WriteArc(data_ / "BAR2.ARC", {{"A.TXT", "one"}});
    ForgetLines();
    setenv("ZK_RECORD_CLOSE_FDS", "1", 1);
    ASSERT_TRUE(RunConvert('c', "BAR2.ARC"));
    unsetenv("ZK_RECORD_CLOSE_FDS");
    EXPECT_EQ(Recorded(),
              (Lines{"pkunpak C:\\DATA\\BAR2.ARC C:\\convert\\  (no input)", "pkunpak -v C:\\DATA\\BAR2.ARC",
                     "pkzip D:\\OUT\\BAR2.zip C:\\convert\\*.*", "pkunzip -vt D:\\OUT\\BAR2.zip"}));
    EXPECT_FALSE(fs::exists(data_ / "BAR2.ARC"));
    EXPECT_EQ(Differences(ExtractWith("unzip -qq", out_ / "BAR2.zip"), (Contents{{"A.TXT", "one"}})), "");
    // A failing check keeps the source, run by the create step or on its own.
    for (const bool own_run : {false, true}) {
        SCOPED_TRACE(own_run ? "the check on its own" : "the check in the create step's run");
        WriteArc(data_ / "BAZ.ARC", {{"A.TXT", "one"}});
        if (own_run) {
            setenv("ZK_RECORD_CLOSE_FDS", "1", 1);
            setenv("ZK_RECORD_FAIL", "pkunzip -vt", 1);
        } else {
            setenv("ZK_RECORD_THEN", "pkunzip -vt D:\\OUT\\NOSUCH.zip", 1);
        }
        ASSERT_TRUE(RunConvert('c', "BAZ.ARC", true));
        for (const char* name : {"ZK_RECORD_CLOSE_FDS", "ZK_RECORD_FAIL", "ZK_RECORD_THEN"}) unsetenv(name);
        EXPECT_NE(screen_before_keys_.find("C:\\DATA\\BAZ.ARC kept: testing BAZ.zip failed"), std::string::npos)
            << screen_before_keys_;
        EXPECT_TRUE(fs::exists(data_ / "BAZ.ARC"));
        EXPECT_FALSE(fs::exists(out_ / "BAZ.zip"));
        EXPECT_TRUE(ScratchGone());
    }
}

// A name without a dot gets the archiver's own extension: the checks
// look at the archive it wrote, the report says what was made, and on a
// failure that archive is the one removed.
TEST_F(Convert, ANameWithoutADotIsCheckedAndClearedUnderTheNameTheArchiverWrites) {
    const struct {
        char letter;
        std::string written, tool, fail, reason;
    } cases[] = {
        {'a', "FOOarc.ARC", "nomarch", "", ""},
        {'e', "FOOlzh.LZH", "lha xq", "", ""},
        {'a', "FOOarc.ARC", "", "pkunpak -t", "testing FOOarc.ARC failed"},
    };
    const Contents payload = Payload();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written + " " + c.fail);
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove_all(entry.path());
        fs::remove(data_ / "FOOZIP");
        WriteZip(data_ / "FOOZIP", {payload.begin(), payload.end()});
        if (!c.fail.empty()) setenv("ZK_RECORD_FAIL", c.fail.c_str(), 1);
        ASSERT_TRUE(RunConvert(c.letter, "FOOZIP", true));
        unsetenv("ZK_RECORD_FAIL");
        EXPECT_TRUE(ScratchGone());
        EXPECT_FALSE(fs::exists(out_ / c.written.substr(0, 6)));
        if (!c.fail.empty()) {
            EXPECT_NE(screen_before_keys_.find("C:\\DATA\\FOOZIP kept: " + c.reason), std::string::npos)
                << screen_before_keys_;
            EXPECT_TRUE(fs::exists(data_ / "FOOZIP"));
            EXPECT_TRUE(fs::is_empty(out_));
            continue;
        }
        const std::string archiver = c.letter == 'a' ? "pkpak" : "LHarc";
        EXPECT_NE(Reported().find("C:\\DATA\\FOOZIP converted: " + archiver + " added ." + c.written.substr(7) +
                                  ", the new archive is D:\\OUT\\" + c.written),
                  std::string::npos)
            << screen_before_keys_;
        EXPECT_FALSE(fs::exists(data_ / "FOOZIP"));
        ASSERT_TRUE(fs::exists(out_ / c.written));
        EXPECT_EQ(Differences(ExtractWith(c.tool, out_ / c.written), Payload()), "");
    }
    // The name with the extension standing in the target would be added to.
    WriteZip(data_ / "FOOZIP", {payload.begin(), payload.end()});
    std::ofstream(out_ / "FOOarc.ARC") << "older";
    ASSERT_TRUE(RunConvert('a', "FOOZIP", true));
    EXPECT_NE(screen_before_keys_.find("FOOarc.ARC is in the target already"), std::string::npos)
        << screen_before_keys_;
    EXPECT_EQ(Slurp(out_ / "FOOarc.ARC"), "older");
    EXPECT_TRUE(fs::exists(data_ / "FOOZIP"));
}

// SHA-256 of a file, by the system's sha256sum.
std::string Sha256(const fs::path& file) { return zk::testing::Run({"sha256sum", file.string()}).out.substr(0, 64); }

// The members of an era archive as MEMBERS.tsv gives them: upper-cased
// name without its folders -> SHA-256.
std::map<std::string, std::string> EraMembers(const fs::path& fixtures, const std::string& archive) {
    std::ifstream in(fixtures / "MEMBERS.tsv");
    std::map<std::string, std::string> members;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(archive + "\t")) continue;
        std::stringstream list(line.substr(line.rfind('\t') + 1));
        for (std::string member; std::getline(list, member, ';');) {
            std::vector<std::string> fields;
            std::stringstream parts(member);
            for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
            std::string name = fields.front();
            name.erase(0, name.find_first_not_of(' '));
            name = name.substr(name.find_last_of('/') + 1);
            std::string sha = fields.back();
            sha.erase(sha.find_last_not_of(' ') + 1);
            members[screen::UpperCase(name)] = sha;
        }
    }
    return members;
}

// Archives the DOS programs made, converted the way a user with a folder
// of them would; each new archive read back by an independent tool.
TEST_F(Convert, ArchivesOfTheEraConvertWithEveryMemberIntact) {
    const fs::path fixtures = zk::testing::EraFixtures();
    ZK_NEED_FIXTURE(fixtures / "MEMBERS.tsv");
    const struct {
        std::string fixture, name;
        char letter;
        std::string converted, tool;
    } cases[] = {
        {"pak251/license.pak", "LICENSE.PAK", 'l', "LICENSE.zip", "unzip -qq"},
        {"lharc113/lh1.lzh", "LH1.LZH", 'f', "LH1.zip", "unzip -qq"},
        {"arc-era/cpm.arc", "CPM.ARC", 'g', "CPM.lzh", "lha xq"},
        {"pkzip1x/SHRUNK.ZIP", "SHRUNK.ZIP", 'a', "SHRUNK.arc", "nomarch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        fs::copy_file(fixtures / c.fixture, data_ / c.name);
        ASSERT_TRUE(RunConvert(c.letter, c.name));
        EXPECT_FALSE(fs::exists(data_ / c.name));
        ASSERT_TRUE(fs::exists(out_ / c.converted));
        const fs::path work = root_ / ("check-" + c.converted);
        fs::create_directories(work);
        const std::string command =
            "cd '" + work.string() + "' && " + c.tool + " '" + (out_ / c.converted).string() + "' >/dev/null 2>&1";
        ASSERT_EQ(zk::testing::Sh(command).status, 0) << command;
        std::map<std::string, std::string> extracted;
        for (const auto& entry : fs::directory_iterator(work)) {
            extracted[screen::UpperCase(entry.path().filename().string())] = Sha256(entry.path());
        }
        EXPECT_EQ(extracted, EraMembers(fixtures, c.fixture));
        EXPECT_TRUE(ScratchGone());
    }
    // Members in nested folders: the flat conversion would lose the
    // folders, so the archive stays as it is.
    fs::copy_file(fixtures / "lharc113/subdir.lzh", data_ / "SUBDIR.LZH");
    ASSERT_TRUE(RunConvert('f', "SUBDIR.LZH", true));
    EXPECT_NE(screen_before_keys_.find("SUBDIR.LZH kept: it holds folders"), std::string::npos) << screen_before_keys_;
    EXPECT_TRUE(fs::exists(data_ / "SUBDIR.LZH"));
    EXPECT_FALSE(fs::exists(out_ / "SUBDIR.zip"));
}

}  // namespace
