// Hostile input: archives whose names climb out of the target, are
// absolute or carry a drive, links, duplicate names, truncated data, wrong
// CRCs and sizes that promise terabytes, for every format, run through the
// command lines the front end composes (and once through F10 itself);
// settings files of any length or content; typed names with blanks,
// quotes and ">" in them. Nothing is written outside a target, nothing
// crashes or hangs, and every problem is said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "tests/e2e/archive_kit.h"
#include "tests/e2e/zelkor_terminal.h"
#include "tests/support/fixtures.h"

namespace zk::e2e {
namespace {

// --- archives built byte by byte -------------------------------------------

void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint64_t v) {
    Put16(s, static_cast<std::uint32_t>(v & 0xFFFF));
    Put16(s, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}
std::uint16_t Crc16(const std::string& data) {
    std::uint16_t crc = 0;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// One member as an archive states it; what the header claims may differ
// from the data that follows.
struct Member {
    std::string name;
    std::string data;
    std::uint64_t declared_size;  // original size in the header
    bool bad_crc = false;
    std::uint32_t unix_mode = 0100644;  // 0120777: a link whose target is `data`
};

Member Plain(std::string name, std::string data) {
    const std::uint64_t size = data.size();
    return {std::move(name), std::move(data), size};
}

// Stored members, local headers and a central directory (ZIP64 extra
// fields where a size does not fit 32 bits).
std::string Zip(const std::vector<Member>& members, std::size_t cut_at = std::string::npos) {
    std::string out, central;
    for (const Member& m : members) {
        const std::uint32_t crc = Crc32(m.data) ^ (m.bad_crc ? 1u : 0u);
        const bool zip64 = m.declared_size > 0xFFFFFFFEu;
        std::string extra;
        if (zip64) {
            Put16(extra, 1);
            Put16(extra, 16);
            Put32(extra, m.declared_size & 0xFFFFFFFF);
            Put32(extra, m.declared_size >> 32);
            Put32(extra, m.data.size());
            Put32(extra, 0);
        }
        const std::size_t offset = out.size();
        Put32(out, 0x04034b50);
        Put16(out, zip64 ? 45 : 20);
        Put16(out, 0);
        Put16(out, 0);  // stored
        Put16(out, 0x6000);
        Put16(out, 0x5A21);
        Put32(out, crc);
        Put32(out, zip64 ? 0xFFFFFFFF : m.data.size());
        Put32(out, zip64 ? 0xFFFFFFFF : m.declared_size);
        Put16(out, static_cast<std::uint32_t>(m.name.size()));
        Put16(out, static_cast<std::uint32_t>(extra.size()));
        out += m.name + extra + m.data;
        Put32(central, 0x02014b50);
        Put16(central, 3 << 8 | 20);
        Put16(central, zip64 ? 45 : 20);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x6000);
        Put16(central, 0x5A21);
        Put32(central, crc);
        Put32(central, zip64 ? 0xFFFFFFFF : m.data.size());
        Put32(central, zip64 ? 0xFFFFFFFF : m.declared_size);
        Put16(central, static_cast<std::uint32_t>(m.name.size()));
        Put16(central, static_cast<std::uint32_t>(extra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, static_cast<std::uint64_t>(m.unix_mode) << 16);
        Put32(central, offset);
        central += m.name + extra;
    }
    const std::size_t central_at = out.size();
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put32(out, central.size());
    Put32(out, central_at);
    Put16(out, 0);
    return out.substr(0, cut_at);
}

// Level-0 headers, -lh0- (stored) members, the end byte.
std::string Lzh(const std::vector<Member>& members, std::size_t cut_at = std::string::npos) {
    std::string out;
    for (const Member& m : members) {
        std::string h = "-lh0-";
        Put32(h, m.data.size());
        Put32(h, m.declared_size & 0xFFFFFFFF);
        Put16(h, 0x6000);
        Put16(h, 0x5A21);
        h += '\x20';
        h += '\x00';
        h += static_cast<char>(m.name.size());
        h += m.name;
        Put16(h, Crc16(m.data) ^ (m.bad_crc ? 1u : 0u));
        std::uint8_t sum = 0;
        for (unsigned char c : h) sum = static_cast<std::uint8_t>(sum + c);
        out += static_cast<char>(h.size());
        out += static_cast<char>(sum);
        out += h + m.data;
    }
    out += '\0';
    return out.substr(0, cut_at);
}

// ARC/PAK: 29-byte headers, stored (2) members, the end marker.
std::string Arc(const std::vector<Member>& members, std::size_t cut_at = std::string::npos) {
    std::string out;
    for (const Member& m : members) {
        out += '\x1a';
        out += '\x02';
        std::string name = m.name.substr(0, 12);
        name.resize(13, '\0');
        out += name;
        Put32(out, m.data.size());
        Put16(out, 0x5A21);
        Put16(out, 0x6000);
        Put16(out, Crc16(m.data) ^ (m.bad_crc ? 1u : 0u));
        Put32(out, m.declared_size & 0xFFFFFFFF);
        out += m.data;
    }
    out += std::string("\x1a\x00", 2);
    return out.substr(0, cut_at);
}

std::string Build(Kind kind, const std::vector<Member>& members, std::size_t cut_at = std::string::npos) {
    switch (kind) {
        case Kind::Zip: return Zip(members, cut_at);
        case Kind::Lzh: return Lzh(members, cut_at);
        case Kind::Arc:
        case Kind::Pak: return Arc(members, cut_at);
        case Kind::Count: break;
    }
    return {};
}

// --- the cases ------------------------------------------------------------

struct HostileCase {
    const char* what;
    std::function<std::string(Kind)> archive;
    bool must_fail;         // exit status 1-127 and the member named
    const char* named;      // the member the output must name (must_fail)
    bool lzh_and_zip_only;  // a link or a path only those formats can hold
};

const std::string kGood = "good data\r\n";

std::vector<HostileCase> Cases() {
    const std::string big(5000, 'b');
    return {
        {"names that climb out",
         [](Kind k) {
             return Build(k, {Plain("../../EVIL1.TXT", kGood), Plain("..\\..\\EVIL2.TXT", kGood),
                              Plain("SUB/../../EVIL3.TXT", kGood)});
         },
         false, nullptr, false},
        {"absolute names and drives",
         [](Kind k) {
             return Build(
                 k, {Plain("/tmp/ZK-EVIL.TXT", kGood), Plain("C:\\EVIL4.TXT", kGood), Plain("\\EVIL5.TXT", kGood)});
         },
         false, nullptr, false},
        {"a link out, then a file through it",
         [](Kind k) {
             Member link = Plain("LINK", "../../..");
             link.unix_mode = 0120777;
             return Build(k, {link, Plain("LINK/EVIL6.TXT", kGood)});
         },
         false, nullptr, true},
        {"duplicate names",
         [](Kind k) {
             return Build(k, {Plain("SAME.TXT", kGood), Plain("SAME.TXT", "the other one")});
         },
         false, nullptr, false},
        {"a truncated member",
         [big](Kind k) {
             const std::string whole = Build(k, {Plain("CUT.TXT", big)});
             return whole.substr(0, k == Kind::Zip ? whole.size() - 3000 : whole.size() - 3000);
         },
         true, "CUT.TXT", false},
        {"a wrong CRC",
         [](Kind k) {
             Member m = Plain("BADCRC.TXT", kGood);
             m.bad_crc = true;
             return Build(k, {m});
         },
         true, "BADCRC.TXT", false},
        {"a size that promises terabytes",
         [](Kind k) {
             Member m = Plain("HUGE.TXT", kGood);
             m.declared_size = k == Kind::Zip ? (std::uint64_t{4} << 40) : 0xFFFFFFFFu;
             return Build(k, {m});
         },
         true, "HUGE.TXT", false},
    };
}

class HostileArchives : public ZelkorTerminal {
protected:
    // The front end's unfold line for the archive into the target, run
    // through the real interpreter (no terminal: nothing may wait).
    Ran Unfold(Kind kind, const fs::path& archive, const fs::path& target) {
        const std::string line = WordsOf(kind).extract + OnDriveZ(archive) + " " + OnDriveZ(target) + "\\";
        return RunProgram({(Libexec() / "command").string(), "/C", line}, root_, 30s);
    }
    Ran ViewAndType(Kind kind, const fs::path& archive) {
        Ran view =
            RunProgram({(Libexec() / "command").string(), "/C", WordsOf(kind).view + OnDriveZ(archive)}, root_, 30s);
        Ran type = RunProgram({(Libexec() / "command").string(), "/C", WordsOf(kind).type + OnDriveZ(archive) + " *.*"},
                              root_, 30s);
        view.out += type.out;
        view.err += type.err;
        view.status = std::max(view.status, type.status);
        return view;
    }

    // Everything under the world that is not where it belongs.
    std::vector<std::string> WrittenOutside(const fs::path& box, const fs::path& target) {
        std::vector<std::string> outside;
        for (const auto& entry : fs::recursive_directory_iterator(box)) {
            const fs::path& p = entry.path();
            if (p == target || p.string().starts_with(target.string() + "/")) continue;
            if (target.string().starts_with(p.string() + "/")) continue;  // on the way to it
            if (p.filename() == "H.ARCHIVE") continue;
            outside.push_back(p.string());
        }
        return outside;
    }
};

TEST_F(HostileArchives, NothingOutsideTheTargetNoCrashEveryDamageNamed) {
    // The archivers are run from the interpreter alone; no terminal needed.
    for (Kind kind : kAllKinds) {
        for (const HostileCase& c : Cases()) {
            if (c.lzh_and_zip_only && kind != Kind::Zip) continue;
            SCOPED_TRACE(Extension(kind, true) + ": " + c.what);
            const fs::path box = root_ / "home" / "box";
            fs::remove_all(box);
            const fs::path target = box / "deep" / "target";
            fs::create_directories(target);
            const fs::path archive = box / "H.ARCHIVE";
            std::ofstream(archive, std::ios::binary) << c.archive(kind);

            const Ran unfolded = Unfold(kind, archive, target);
            const std::string said = unfolded.out + unfolded.err;
            EXPECT_LT(unfolded.status, 128) << "crashed or hung\n" << said;
            if (c.must_fail) {
                EXPECT_NE(unfolded.status, 0) << said;
                // Named, or (a ZIP cut before its directory) the archive said to be damaged.
                EXPECT_TRUE(said.find(c.named) != std::string::npos || said.find("damaged") != std::string::npos)
                    << "the damage is not said\n"
                    << said;
            }
            EXPECT_EQ(WrittenOutside(box, target), std::vector<std::string>{}) << said;
            for (const auto& entry : fs::recursive_directory_iterator(target)) {
                EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << "a link was made: " << entry.path();
                if (entry.is_regular_file() && entry.path().filename() == "SAME.TXT") {
                    const std::string content = Slurp(entry.path());
                    EXPECT_TRUE(content == kGood || content == "the other one") << "two members merged";
                }
                // A member that failed its check is not left as if whole.
                if (c.must_fail && entry.is_regular_file()) {
                    EXPECT_NE(Slurp(entry.path()), std::string(5000, 'b')) << entry.path();
                }
            }
            const Ran looked = ViewAndType(kind, archive);
            EXPECT_LT(looked.status, 128) << "crashed or hung\n" << looked.out << looked.err;
        }
    }
    EXPECT_FALSE(fs::exists("/tmp/ZK-EVIL.TXT"));
}

TEST_F(HostileArchives, TheEraHostileLzhFixturesUnfoldInsideTheTarget) {
    const fs::path fixtures = zk::testing::EraFixtures() / "regression";
    ZK_NEED_FIXTURE(fixtures);
    for (const char* file : {"dotdot.lzh", "abspath.lzh", "symlink2.lzh", "truncated.lzh"}) {
        SCOPED_TRACE(file);
        const fs::path box = root_ / "home" / "box";
        fs::remove_all(box);
        const fs::path target = box / "deep" / "target";
        fs::create_directories(target);
        const Ran run = Unfold(Kind::Lzh, fixtures / file, target);
        EXPECT_LT(run.status, 128) << run.out << run.err;
        EXPECT_EQ(WrittenOutside(box, target), std::vector<std::string>{}) << run.out << run.err;
    }
}

TEST_F(HostileArchives, UnfoldFromTheFrontEndStaysInTheTarget) {
    const fs::path in = MakeDir("home/IN");
    const fs::path out = MakeDir("home/deep/OUT");
    for (Kind kind : kAllKinds) {
        std::ofstream(in / ("CLIMB." + Extension(kind, true)), std::ios::binary)
            << Build(kind, {Plain("../../EVIL.TXT", kGood), Plain("/tmp/ZK-EVIL2.TXT", kGood)});
    }
    StartReady();
    SetPaths("D:\\IN", "D:\\DEEP\\OUT");
    ASSERT_TRUE(CommandAnswers(10, "Enter the archive to be unFOLDed"));
    Keys("Escape");
    Line("");  // an empty name: a restart, nothing run
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("y");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    for (Kind kind : kAllKinds) {
        Command(10);
        ASSERT_TRUE(WaitFor("Enter the archive to be unFOLDed"));
        ASSERT_TRUE(Enter("CLIMB." + Extension(kind, true)));
        // The names come out alike, so later archives ask before overwriting.
        const auto which = WaitForAny({"(y/n/a)?", "Select a function from the list below..."}, 60s);
        ASSERT_TRUE(which.has_value()) << Screen();
        if (*which == 0) Keys("a");
        ASSERT_TRUE(WaitRedrawn(60s)) << Screen();
    }
    for (const std::string& name : ListTree(DriveD())) {
        const bool expected = name.starts_with("IN") || name.starts_with("deep/") || name == "deep/";
        EXPECT_TRUE(expected) << "written outside the target: " << name;
    }
    EXPECT_FALSE(fs::exists("/tmp/ZK-EVIL2.TXT"));
    EXPECT_EQ(Quit(), 0);
}

// --- settings files and typed names ---------------------------------------

using HostileSettings = ZelkorTerminal;

TEST_F(HostileSettings, SettingsOfAnyLengthOrContentReachTheIdleState) {
    std::mt19937 random(5);
    std::string garbage(100, '\0');
    for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
    const std::string d_in = "D:\\IN" + std::string(45, ' ');
    struct Case {
        const char* what;
        std::string content;
        // Garbage may make a command line that fails on every start; the
        // program then ends saying so. (NUL bytes read as blanks.)
        bool may_end = false;
    };
    const Case cases[] = {
        {"0 bytes", ""},
        {"1 byte", "D"},
        {"99 bytes", (d_in + d_in).substr(0, 99)},
        {"100 bytes", d_in + d_in},
        {"5000 bytes", d_in + d_in + std::string(4900, 'x')},
        {"binary garbage", garbage, true},
        {"paths padded with NUL bytes", "D:\\IN" + std::string(45, '\0') + "D:\\IN" + std::string(45, '\0')},
        {"escapes and line ends", "\x1b[2J\x1b]0;owned\x07\r\n> Source.dat | \"x\"" + std::string(60, '\n')},
    };
    MakeDir("home/IN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(HomeDir());
        std::ofstream(HomeDir() / "zk30.cfg", std::ios::binary) << c.content;
        fs::remove(root_ / "stty");
        Start();
        // READY, or the program's end (its terminal script writes stty).
        std::optional<std::size_t> which;
        for (int i = 0; i < 750 && !which && !fs::exists(root_ / "stty"); ++i) which = WaitForAny({" R E A D Y "}, 0s);
        if (!which && c.may_end) {
            const auto status = ExitStatus(30s);
            ASSERT_TRUE(status.has_value()) << Screen();
            EXPECT_NE(*status, 0);
            const std::string said = Slurp(root_ / "zelkor.err");
            EXPECT_TRUE(said.starts_with("zelkor: ")) << said;
            EXPECT_FALSE(AlternateScreenOn());
            std::fprintf(stderr, "%s: the program ended: %s", c.what, said.c_str());
        } else {
            ASSERT_TRUE(which.has_value()) << Screen();
            EXPECT_EQ(Quit(), 0);
            EXPECT_EQ(Slurp(root_ / "zelkor.err"), "");
            EXPECT_EQ(ListTree(HomeDir()), std::vector<std::string>{"zk30.cfg"});
        }
        // Reading never rewrites a record that was there.
        if (!c.content.empty()) {
            EXPECT_EQ(Slurp(HomeDir() / "zk30.cfg"), c.content);
        }
        Tmux("kill-server");
    }
}

TEST_F(HostileSettings, TypedNamesWithBlanksQuotesAndRedirectionsTouchNoSourceFile) {
    const fs::path in = MakeDir("home/IN");
    const fs::path out = MakeDir("home/OUT");
    Make("home/IN/X Y", "blank in the name");
    Make("home/IN/PLAIN.TXT", "plain");
    StartReady();
    SetPaths("D:\\IN", "D:\\OUT");
    ASSERT_TRUE(CommandAnswers(5, "List each file to be added"));
    Keys("Escape");
    Line("PLAIN.TXT");
    ASSERT_TRUE(WaitFor("Enter file # 2 :"));
    Line("");
    ASSERT_TRUE(WaitFor("Enter the new archive file name"));
    ASSERT_TRUE(Enter("a>b.zip"));
    ASSERT_TRUE(WaitRedrawnPastFailure(60s)) << Screen();
    // A quoted file pattern: the entry keeps what is inside the quotes.
    Command(5);
    ASSERT_TRUE(WaitFor("Enter file # 1 :"));
    Line("\"x y\"");
    ASSERT_TRUE(WaitFor("Enter file # 2 :"));
    Line("");
    ASSERT_TRUE(WaitFor("Enter the new archive file name"));
    ASSERT_TRUE(Enter("Q.ZIP"));
    // Neither name exists: the archiver's failure waits for a key.
    bool waited = false;
    ASSERT_TRUE(WaitRedrawnPastFailure(60s, &waited)) << Screen();
    EXPECT_TRUE(waited);
    // The names reach the interpreter as typed, where ">" redirects as on
    // DOS: "a>b.zip" makes A.ZIP in the target and sends the archiver's
    // report to b.zip in the current folder, C:\ZELKOR. No source file
    // is touched and nothing lands anywhere else; the program goes on.
    EXPECT_EQ(Slurp(in / "X Y"), "blank in the name");
    EXPECT_EQ(Slurp(in / "PLAIN.TXT"), "plain");
    for (const std::string& name : ListTree(DriveD())) {
        const bool expected = name.starts_with("IN") || name.starts_with("OUT");
        EXPECT_TRUE(expected) << "written outside the target: " << name;
    }
    for (const std::string& name : ListTree(HomeDir())) {
        EXPECT_TRUE(name == "zk30.cfg" || name == "b.zip") << "left in C:\\ZELKOR: " << name;
    }
    for (const std::string& name : ListTree(out)) {
        // "x y" is two names to the archiver, neither of which exists.
        EXPECT_TRUE(name == "a.ZIP" || name == "A.ZIP") << name;
    }
    EXPECT_EQ(Quit(), 0);
}

// --- archives that hide or multiply members; inputs that never end ---------

// One stored member and `entries` directory entries that all point at it:
// a small file that would expand to `entries` copies of the member, every
// CRC right.
std::string OverlappingZip(int entries, const std::string& data) {
    const std::uint32_t crc = Crc32(data);
    std::string out, central;
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0x6000);
    Put16(out, 0x5A21);
    Put32(out, crc);
    Put32(out, data.size());
    Put32(out, data.size());
    Put16(out, 5);
    Put16(out, 0);
    out += "B.TXT" + data;
    for (int i = 0; i < entries; ++i) {
        const std::string name = "B" + std::to_string(i) + ".TXT";
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        for (std::uint32_t v : {0u, 0u, 0x6000u, 0x5A21u}) Put16(central, v);
        Put32(central, crc);
        Put32(central, data.size());
        Put32(central, data.size());
        Put16(central, static_cast<std::uint32_t>(name.size()));
        for (int k = 0; k < 4; ++k) Put16(central, 0);
        Put32(central, 0);
        Put32(central, 0);  // every entry at the one member
        central += name;
    }
    const std::size_t central_at = out.size();
    out += central;
    Put32(out, 0x06054b50);
    Put32(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries));
    Put16(out, static_cast<std::uint32_t>(entries));
    Put32(out, central.size());
    Put32(out, central_at);
    Put16(out, 0);
    return out;
}

// How the front end and a user read an archive: test, list, extract.
Ran ReadArchive(Kind kind, int how, const fs::path& archive, const fs::path& target, const fs::path& cwd) {
    static const char* const kWords[3][4] = {
        {"pkunzip -t ", "LHarc t ", "pkunpak -t ", "pak t "},
        {"pkunzip -v ", "LHarc l ", "pkunpak -v ", "pak l "},
        {"pkunzip ", "LHarc e ", "pkunpak ", "pak e "},
    };
    std::string line = kWords[how][static_cast<int>(kind)] + OnDriveZ(archive);
    if (how == 2) line += " " + OnDriveZ(target) + "\\";
    return RunProgram({(ZelkorTerminalLibexec() / "command").string(), "/C", line}, cwd, 30s);
}

TEST_F(HostileArchives, ArchivesThatHideOrMultiplyMembersFailTestListAndExtract) {
    const std::string a = "first member\r\n", b = "second member\r\n";
    const auto whole = [&](Kind k) { return Build(k, {Plain("A.TXT", a), Plain("B.TXT", b)}); };
    const auto end_mark = [](Kind k) { return k == Kind::Lzh ? 1u : 2u; };
    struct Case {
        std::string what;
        Kind kind;
        std::string archive;
        std::string said;  // in the output of every one of the three runs
    };
    std::vector<Case> cases;
    cases.push_back({"members that overlap", Kind::Zip, OverlappingZip(300, std::string(20000, 'z')), "overlap"});
    std::string renamed = Build(Kind::Zip, {Plain("GOOD.TXT", a)});
    renamed.replace(renamed.find("GOOD.TXT"), 8, "EVIL.TXT");  // the local header comes first
    cases.push_back({"a local header that names another file", Kind::Zip, renamed, "EVIL.TXT"});
    for (Kind k : {Kind::Lzh, Kind::Arc, Kind::Pak}) {
        const std::string first = Build(k, {Plain("A.TXT", a)});
        cases.push_back({"cut after its first member", k, first.substr(0, first.size() - end_mark(k)),
                         "the archive ends before its end mark; it may be cut short"});
        const std::string both = whole(k);
        cases.push_back({"only the end mark missing", k, both.substr(0, both.size() - end_mark(k)),
                         "the archive ends before its end mark; it may be cut short"});
        cases.push_back({"an empty file", k, "", "not an archive"});
    }
    std::string first_damaged = whole(Kind::Lzh);
    first_damaged[3] = 'x';  // "-lh0-" of the first header
    cases.push_back({"a damaged first header", Kind::Lzh, first_damaged, "bytes skipped"});

    const fs::path box = root_ / "home" / "box";
    const fs::path archive = box / "H.ARCHIVE", target = box / "target";
    // The same archives whole read cleanly: what fails below is the damage.
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(Extension(kind, true) + ": whole");
        fs::remove_all(box);
        fs::create_directories(target);
        std::ofstream(archive, std::ios::binary) << whole(kind);
        for (int how = 0; how < 3; ++how) {
            const Ran ran = ReadArchive(kind, how, archive, target, root_);
            EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        }
        EXPECT_EQ(Slurp(target / "B.TXT"), b);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(Extension(c.kind, true) + ": " + c.what);
        fs::remove_all(box);
        fs::create_directories(target);
        std::ofstream(archive, std::ios::binary) << c.archive;
        for (int how = 0; how < 3; ++how) {
            const Ran ran = ReadArchive(c.kind, how, archive, target, root_);
            static const char* const kHow[] = {"test", "list", "extract"};
            SCOPED_TRACE(kHow[how]);
            EXPECT_GT(ran.status, 0) << ran.out << ran.err;
            EXPECT_LT(ran.status, 128) << ran.out << ran.err;
            EXPECT_NE((ran.out + ran.err).find(c.said), std::string::npos) << ran.out << ran.err;
        }
        if (c.what == "members that overlap") {
            EXPECT_EQ(ListTree(target), std::vector<std::string>{});
        }
    }
}

TEST_F(HostileArchives, AFifoOrAnEndlessDeviceIsRefusedAtOnceAndNoArchiveIsMadeOfNothing) {
    const fs::path box = MakeDir("home/in");
    ASSERT_EQ(::mkfifo((box / "PIPE.TXT").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", box / "ZERO.TXT");
    std::ofstream(box / "OK.TXT") << kGood;
    const std::string in = OnDriveZ(box) + "\\";
    const auto run = [&](const std::string& line) {
        return RunProgram({(Libexec() / "command").string(), "/C", line}, root_, 20s);
    };
    for (const std::string program : {"pkpak a ", "pak a ", "LHarc a ", "pkzip -a "}) {
        const std::string archive = program == "pkzip -a " ? "NEW.ZIP" : program == "LHarc a " ? "NEW.LZH" : "NEW.ARC";
        for (const char* file : {"PIPE.TXT", "ZERO.TXT"}) {
            SCOPED_TRACE(program + file);
            const Ran ran = run(program + in + archive + " " + in + file);
            EXPECT_GT(ran.status, 0) << ran.out << ran.err;
            EXPECT_LT(ran.status, 128) << "hung or crashed\n" << ran.out << ran.err;
            EXPECT_NE((ran.out + ran.err).find("not a regular file"), std::string::npos) << ran.out << ran.err;
            EXPECT_EQ((ran.out + ran.err).find("Is a directory"), std::string::npos) << ran.out << ran.err;
            EXPECT_FALSE(fs::exists(box / archive)) << "an archive of nothing was made";
        }
    }
    // TYPE of either shows nothing and ends.
    for (const char* file : {"PIPE.TXT", "ZERO.TXT"}) {
        const Ran typed = run(std::string("type ") + in + file);
        EXPECT_GT(typed.status, 0) << file << "\n" << typed.err;
        EXPECT_LT(typed.status, 128) << file << " hung\n" << typed.err;
    }
    // An archive there already stays as it was; with *.* the file beside
    // them goes in, and the run still says what was left out.
    for (const std::string program : {"pkpak a ", "LHarc a "}) {
        SCOPED_TRACE(program);
        const std::string archive = program == "LHarc a " ? "OLD.LZH" : "OLD.ARC";
        ASSERT_EQ(run(program + in + archive + " " + in + "OK.TXT").status, 0);
        const std::string before = Slurp(box / archive);
        const Ran refused = run(program + in + archive + " " + in + "PIPE.TXT");
        EXPECT_GT(refused.status, 0) << refused.out << refused.err;
        EXPECT_EQ(Slurp(box / archive), before);
        const std::string all = program == "LHarc a " ? "ALL.LZH" : "ALL.ARC";
        const Ran every = run(program + in + all + " " + in + "*.TXT");
        EXPECT_GT(every.status, 0) << every.out << every.err;
        EXPECT_LT(every.status, 128) << "hung or crashed\n" << every.out << every.err;
        EXPECT_NE(every.err.find("PIPE.TXT"), std::string::npos) << every.err;
        EXPECT_NE(every.err.find("ZERO.TXT"), std::string::npos) << every.err;
        EXPECT_EQ(run((program == "LHarc a " ? "LHarc t " : "pkunpak -t ") + in + all).status, 0);
    }
}

// Member data that would retitle the terminal: on the screen each
// reader shows it as glyphs, and the title stays. Then the same bytes sent
// raw do change it, so the check can see a change.
TEST_F(HostileArchives, EscapeSequencesInMemberDataDoNotReachTheTerminal) {
    const std::string data =
        "\x1b]2;PWNED\x07"
        "after the title\r\n";
    const fs::path box = MakeDir("home/esc");
    for (Kind kind : kAllKinds) {
        std::ofstream(box / ("T." + Extension(kind, true)), std::ios::binary) << Build(kind, {Plain("T.TXT", data)});
    }
    std::ofstream(box / "T.TXT", std::ios::binary) << data;
    const std::string in = OnDriveZ(box) + "\\";
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "export HOME=" << ShellQuote((root_ / "home").string())
           << " XDG_CONFIG_HOME=" << ShellQuote((root_ / "config").string())
           << " XDG_DATA_HOME=" << ShellQuote((root_ / "data").string())
           << " XDG_RUNTIME_DIR=" << ShellQuote((root_ / "runtime").string()) << " TERM=xterm-256color\n"
           << "cd " << ShellQuote(root_.string()) << "\n"
           << "printf '\\033]2;BEFORE\\007'\n";
    const std::string command = ShellQuote((Libexec() / "command").string());
    for (const std::string& line :
         {"pkunzip -c " + in + "T.ZIP", "LHarc p " + in + "T.LZH", "pkunpak -c " + in + "T.ARC",
          "pak p " + in + "T.PAK", "pkpak p " + in + "T.ARC", "type " + in + "T.TXT"}) {
        script << command << " /C " << ShellQuote(line) << " </dev/null\n";
    }
    script << "echo READ-ALL\n"
           << "read answer\n"
           << "cat " << ShellQuote((box / "T.TXT").string()) << "\n"
           << "echo RAW-SENT\n"
           << "exec sleep 600\n";
    const fs::path file = root_ / "esc.sh";
    std::ofstream(file) << script.str();
    fs::permissions(file, fs::perms::owner_all);
    tmux_.emplace("zk-e2e");
    tmux_->Start(file.string());
    started_ = true;
    // The screen shows what came after the sequences, so tmux has met them.
    ASSERT_TRUE(WaitFor("READ-ALL")) << Screen();
    EXPECT_EQ(Tmux("display-message -p '#{pane_title}'"), "BEFORE\n") << Screen();
    EXPECT_NE(Screen().find("]2;PWNED"), std::string::npos) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("RAW-SENT")) << Screen();
    EXPECT_EQ(Tmux("display-message -p '#{pane_title}'"), "PWNED\n");
}

}  // namespace
}  // namespace zk::e2e
