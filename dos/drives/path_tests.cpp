// Names and paths: 8.3 aliases, wildcards, resolving DOS paths on the host,
// and the rule that no path ever leaves its drive.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <span>

#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"
#include "dos/drives/wildcard.h"

namespace fs = std::filesystem;

namespace dos {
namespace {

// Case is left out of the check: foo.zip counts as valid as it stands. The failing names each
// break one rule, such as nine characters in ABCDEFGHI, four in the extension of X.ABCD, a second
// dot in A.B.C, or a dot with nothing before or after it.
TEST(Alias, ValidNames) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"README", true},     {"foo.zip", true}, {"{}~!.@#$", true},  {"A-B_C'D.`^%", true}, {"", false},
        {"ABCDEFGHI", false}, {"A.B.C", false},  {".X", false},       {"X.", false},         {"A B", false},
        {"X.ABCD", false},    {"a+b", false},    {"\xC3\xA9", false}, {"~", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValid83(c.name), c.valid) << c.name;
}

// The aliases come back in the order of the names given, while the numbers follow sorted order. In
// the first case "Long name of a file.txt" stands third but sorts before "long name of
// another.txt", so it takes ~1. In the last case longname_10 sorts between longname_1 and
// longname_2 and takes ~3, which pushes longname_9 to ~11.
TEST(Alias, Generation) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> aliases;
    } cases[] = {
        {"long names take ~N in sorted order; 8.3 names are their own",
         {"long name of another.txt", "README", "Long name of a file.txt", "foo.zip"},
         {"LONGNA~2.TXT", "README", "LONGNA~1.TXT", "FOO.ZIP"}},
        {"names equal but for case: the first in sorted order keeps the alias",
         {"Foo.zip", "FOO.ZIP"},
         {"FOO~1.ZIP", "FOO.ZIP"}},
        {"a real file named like an alias keeps it; the long name skips it",
         {"Long name of a file.txt", "LONGNA~1.TXT"},
         {"LONGNA~2.TXT", "LONGNA~1.TXT"}},
        {"spaces and extra dots dropped, extension after the last dot",
         {"a b.c.d.txt", "README.TXT.BAK", "noext.", "abcdefghi"},
         {"ABCD~1.TXT", "README~1.BAK", "NOEXT~1", "ABCDEF~1"}},
        {"invalid and non-ASCII characters become one '_' each",
         {"r\xC3\xA9sum\xC3\xA9.doc", "x+y=z.c++", "[a];b"},
         {"R_SUM_~1.DOC", "X_Y_Z~1.C__", "_A__B~1"}},
        {"from ~10 the base shortens to keep 8 characters",
         {"longname_0.html", "longname_1.html", "longname_10.html", "longname_2.html", "longname_3.html",
          "longname_4.html", "longname_5.html", "longname_6.html", "longname_7.html", "longname_8.html",
          "longname_9.html"},
         {"LONGNA~1.HTM", "LONGNA~2.HTM", "LONGNA~3.HTM", "LONGNA~4.HTM", "LONGNA~5.HTM", "LONGNA~6.HTM",
          "LONGNA~7.HTM", "LONGNA~8.HTM", "LONGNA~9.HTM", "LONGN~10.HTM", "LONGN~11.HTM"}},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeAliases(c.names), c.aliases) << c.what;
}

// The alias of one name, worked out without the whole folder's, is the one
// the whole folder's gives it; a name in upper case is always its own.
TEST(Alias, OneNamesOwnAliasIsTheFoldersAliasForIt) {
    const std::vector<std::vector<std::string>> folders = {
        {"Foo.zip", "FOO.ZIP", "foo.zip", "fOO.ZIP"},
        {"LONGNA~1.TXT", "Long name of a file.txt", "longna~1.txt"},
        {"README", "readme", "ReadMe", "README.TXT", "read.me"},
        {"A", "a", "B", "BB.B", "bb.b", "DATA.ZIP", "data.zip.bak"},
    };
    for (const auto& names : folders) {
        const std::vector<std::string> aliases = MakeAliases(names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // An empty answer means that the name's alias could not be told this way, which is
            // allowed; only a wrong answer fails.
            const std::string own = OwnAlias(names, i);
            if (!own.empty()) {
                EXPECT_EQ(own, aliases[i]) << names[i];
            }
            // Needed beside the check above, which passes over an empty answer: for an upper-case
            // 8.3 name an empty answer is an error.
            if (IsValid83(names[i]) && names[i] == AsciiUpper(names[i])) {
                EXPECT_EQ(own, names[i]);
            }
        }
    }
}

// The alias of one long name, worked out from the names alike, is the one
// the whole folder's gives it: folders drawn from a few spellings that
// collide every way (case variants, 8.3 names that look generated, names
// that clean to the same base, more than nine alike).
TEST(Alias, OneLongNamesAliasIsTheFoldersAliasForIt) {
    const std::vector<std::string> parts = {"Long name",        "LONGNA~1",  "longna~2", "long.name", "LONG NAME",
                                            "Longname1",        "longna~10", "a b",      "A_B",       "x",
                                            "Long n\xc3\xa4me", ".hidden",   "README"};
    const std::vector<std::string> exts = {"", ".txt", ".TXT", ".text", ".t.x", "."};
    // The fixed seed draws the same names on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        // A set, because a folder cannot hold one name twice. Drawing count names (1 to 24) out of
        // 13 * 6 = 78 spellings may repeat some, so the folder can end up smaller than count.
        std::set<std::string> folder;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) folder.insert(parts[random() % parts.size()] + exts[random() % exts.size()]);
        std::vector<std::string> names(folder.begin(), folder.end());
        // The set hands its names out sorted. Shuffling them shows that the answers don't depend
        // on the order in which a folder is read.
        std::shuffle(names.begin(), names.end(), random);
        const std::vector<std::string> aliases = MakeAliases(names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // GeneratedAliasAt may decline with an empty string; AliasAt, checked below for the
            // same name, has to give the right alias for every one.
            const std::string one = GeneratedAliasAt(names, i);
            if (!one.empty()) {
                EXPECT_EQ(one, aliases[i]) << names[i] << " of " << ::testing::PrintToString(names);
            }
            EXPECT_EQ(AliasAt(names, i), aliases[i]) << names[i];
        }
    }
}

// The number is padded to four digits, so the names are already in sorted order and names[i] takes
// the number i + 1. Each further digit costs the base a letter: index 9 gives SOMEL~10 and index
// 999 gives SOM~1000, both eight characters long.
TEST(Alias, ManyNamesAlikeStayUniqueAndShort) {
    std::vector<std::string> names;
    for (int i = 0; i < 1200; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "Some long name %04d.zip", i);
        names.push_back(name);
    }
    const auto aliases = MakeAliases(names);
    EXPECT_EQ(aliases[0], "SOMELO~1.ZIP");
    EXPECT_EQ(aliases[9], "SOMEL~10.ZIP");
    EXPECT_EQ(aliases[99], "SOME~100.ZIP");
    EXPECT_EQ(aliases[999], "SOM~1000.ZIP");
    for (const auto& alias : aliases) EXPECT_TRUE(IsValid83(alias)) << alias;
    // A set drops repeats, so equal sizes mean that no two names share an alias.
    EXPECT_EQ(std::set<std::string>(aliases.begin(), aliases.end()).size(), aliases.size());
}

// The parent entry ".." is a name as a whole; its dots do not split off an extension.
TEST(Alias, Split) {
    EXPECT_EQ(Split83("LONGNA~1.TXT").name, "LONGNA~1");
    EXPECT_EQ(Split83("LONGNA~1.TXT").ext, "TXT");
    EXPECT_EQ(Split83("README").ext, "");
    EXPECT_EQ(Split83("..").name, "..");
}

// Name and extension are matched apart: "*" alone asks for an empty extension and so misses
// TEST.EXE, as does "*." with README.TXT. Within a part, '*' takes all that follows, so the B in
// "A*B" is never compared and AXYZ matches. A '?' also matches the blank past a short name's end,
// which lets FOO?.ZIP find FOO.ZIP. A pattern longer than 8.3 is cut first, LONGFILENAME to
// LONGFILE.
TEST(Wildcard, DosRules) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "TEST", true},
        {"*.*", "TEST.EXE", true},
        {"*", "TEST.EXE", false},
        {"*", "TEST", true},
        {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.TX", false},
        {"*.TXT", "A.DOC", false},
        {"*.txt", "LONGNA~1.TXT", true},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
        {"?", "A", true},
        {"?", "AB", false},
        {"?", "A.B", false},
        {"???", "AB", true},
        {"A*B", "AXYZ", true},
        {"A*B", "ABC", true},
        {"A*B", "BA", false},
        {"A*B", "AB.TXT", false},
        {"A*.*", "ANYTHING.ZIP", true},
        {"FOO?.ZIP", "FOO.ZIP", true},
        {"FOO?.ZIP", "FOOD.ZIP", true},
        {"*.Z?P", "A.ZIP", true},
        {"*.Z?P", "A.ZAP", true},
        {"*.Z?P", "A.ARC", false},
        {"README", "readme", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// Parsing only splits the text: runs of either separator count as one, while ".." and "." stay as
// components for the resolving step. The drive letter is put in upper case, the components keep
// theirs, and a path without a drive gives 0.
TEST(ParsePath, Parts) {
    const auto p = ParsePath("c:\\\\DATA//sub\\..\\.");
    EXPECT_EQ(p.drive, 'C');
    EXPECT_TRUE(p.absolute);
    EXPECT_EQ(p.components, (std::vector<std::string>{"DATA", "sub", "..", "."}));
    const auto r = ParsePath("x.txt");
    EXPECT_EQ(r.drive, 0);
    EXPECT_FALSE(r.absolute);
    EXPECT_TRUE(HasWildcards("*.TXT"));
    EXPECT_FALSE(HasWildcards("A.TXT"));
}

// Drive C holds a small tree with long names, a link that stays inside the
// drive and one that leads out; D is another drive, E is not ready (its
// folder was removed), Q is no drive at all. C's current directory is \DATA.
class Paths : public testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        drives_ = DriveMap::OpenAt(root_ / "config/zelkor/drives");
        for (const char* file : {"c/Data/Long name of a file.txt", "c/Data/README", "c/Data/foo.zip",
                                 "c/Data/SUB/deep.txt", "c/.hidden", "outside/secret.txt", "d/x.txt"}) {
            // Each file holds its own path as text, so its size is known; the listing test below
            // counts on that.
            Make(file, file);
        }
        fs::create_directory_symlink(root_ / "outside", root_ / "c/escape");
        fs::create_symlink(root_ / "outside/secret.txt", root_ / "c/Data/secret.lnk");
        fs::create_symlink(root_ / "nowhere", root_ / "c/Data/dangling");
        fs::create_directory_symlink(root_ / "c/Data", root_ / "c/inlink");
        // The folder exists while E is added and is removed afterwards, which leaves a drive that
        // is mapped but has nothing behind it.
        MakeDir("gone");
        drives_.Add('c', root_ / "c");
        drives_.Add('d', root_ / "d");
        drives_.Add('E', root_ / "gone");
        fs::remove(root_ / "gone");
        session_ = Session::Load(drives_);
        // Load may take its state from the ZK_DOS_SESSION file or from the folder the tests run
        // in, so drive and directory are set here rather than left to it.
        session_.set_current_drive('C');
        session_.set_current_dir('C', "\\DATA");
    }

    // Replaced in SetUp, once the private world exists.
    DriveMap drives_ = DriveMap::OpenAt("/nonexistent");
    // Has to stay below drives_: members are initialized in the order of their declaration, and
    // this one reads drives_.
    Session session_ = Session::Load(drives_);
};

// The failure numbers tell the cases apart: 76 for a missing folder, a file used as a folder, and
// a link that leads out of the drive or nowhere; 68 for a letter that is no drive; 71 for a drive
// whose folder is gone; 64 for a name that can't be used, such as a wildcard, a hidden file or a
// digit as the drive. Too many ".." steps are no failure: they stop at the root, so C:\..\.. is
// C:\.
TEST_F(Paths, Resolve) {
    const struct {
        const char* path;
        const char* dos;   // expected canonical path, or nullptr when it fails
        const char* host;  // expected host path below the test folder
        // False with a failure of 0 is a name that is still free in a folder that exists, like
        // new.txt; it resolves so that a file can be created there.
        bool exists;
        int failure;
    } cases[] = {
        {"README", "C:\\DATA\\README", "c/Data/README", true, 0},
        {"readme", "C:\\DATA\\README", "c/Data/README", true, 0},
        {"..\\DATA\\Foo.Zip", "C:\\DATA\\FOO.ZIP", "c/Data/foo.zip", true, 0},
        {"C:\\..\\..", "C:\\", "c", true, 0},
        {"\\..\\DATA\\..\\..\\DATA", "C:\\DATA", "c/Data", true, 0},
        {"c:\\data\\sub", "C:\\DATA\\SUB", "c/Data/SUB", true, 0},
        {"C:/Data/Long name of a file.txt", "C:\\DATA\\LONGNA~1.TXT", "c/Data/Long name of a file.txt", true, 0},
        {"C:\\DATA\\longna~1.txt", "C:\\DATA\\LONGNA~1.TXT", "c/Data/Long name of a file.txt", true, 0},
        {"C:\\\\DATA//SUB\\.\\", "C:\\DATA\\SUB", "c/Data/SUB", true, 0},
        {"SUB\\DEEP.TXT", "C:\\DATA\\SUB\\DEEP.TXT", "c/Data/SUB/deep.txt", true, 0},
        {"C:", "C:\\DATA", "c/Data", true, 0},
        {"\\", "C:\\", "c", true, 0},
        {"d:X.TXT", "D:\\X.TXT", "d/x.txt", true, 0},
        {"new.txt", "C:\\DATA\\NEW.TXT", "c/Data/new.txt", false, 0},
        {"C:\\INLINK\\README", "C:\\INLINK\\README", "c/inlink/README", true, 0},
        {"C:\\NOPE\\X.TXT", nullptr, nullptr, false, 76},
        {"README\\X", nullptr, nullptr, false, 76},
        {"C:\\ESCAPE", nullptr, nullptr, false, 76},
        {"C:\\ESCAPE\\SECRET.TXT", nullptr, nullptr, false, 76},
        {"SECRET.LNK", nullptr, nullptr, false, 76},
        {"DANGLING", nullptr, nullptr, false, 76},
        {"Q:\\", nullptr, nullptr, false, 68},
        {"E:\\", nullptr, nullptr, false, 71},
        {"e:FOO", nullptr, nullptr, false, 71},
        {"C:\\.hidden", nullptr, nullptr, false, 64},
        {"A*B", nullptr, nullptr, false, 64},
        {"A|B", nullptr, nullptr, false, 64},
        {"1:\\X", nullptr, nullptr, false, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            const ResolvedPath r = Resolve(c.path, session_, drives_);
            // A case that should fail has no dos path. Stopping here reports that it resolved, and
            // keeps the null pointer from being read below.
            ASSERT_NE(c.dos, nullptr) << "resolved to " << r.dos;
            EXPECT_EQ(r.dos, c.dos);
            EXPECT_EQ(r.drive, c.dos[0]);
            // Both sides are tidied as text only, without following links. A file reached through
            // INLINK must therefore keep c/inlink in its host path and not turn into c/Data.
            EXPECT_EQ(r.host.lexically_normal(), (root_ / c.host).lexically_normal());
            EXPECT_EQ(r.exists, c.exists);
        } catch (const Failure& f) {
            // A case meant to resolve that throws instead is caught here as well, since its
            // expected number is 0.
            EXPECT_EQ(f.number(), c.failure) << f.what();
        }
    }
}

// Typing either the alias or the host name must lead to the same file, and the canonical path must
// show the alias in both cases.
TEST_F(Paths, EveryAliasAndHostNameResolvesBack) {
    for (const FolderEntry& entry : ListFolder(root_ / "c/Data")) {
        for (const std::string& name : {entry.alias, entry.host_name}) {
            // A listing shows these two links, but Resolve refuses them because their targets lie
            // outside the drive or don't exist.
            if (entry.host_name == "secret.lnk" || entry.host_name == "dangling") continue;
            const ResolvedPath r = Resolve("C:\\DATA\\" + name, session_, drives_);
            EXPECT_EQ(r.host.filename(), entry.host_name) << name;
            EXPECT_EQ(r.dos, "C:\\DATA\\" + entry.alias) << name;
        }
    }
}

// The exact host spelling is tried before any match without regard to case. Typed as foo.zip, the
// name goes to the lower-case file, although it also equals the alias FOO.ZIP of the other one.
// Foo.Zip fits neither exactly and goes to FOO.ZIP. Needs a host file system that tells case
// apart.
TEST_F(Paths, NamesDifferingOnlyInCase) {
    Make("c/Case/foo.zip", "lower");
    Make("c/Case/FOO.ZIP", "upper");
    const struct {
        const char* typed;
        const char* dos;
        const char* host_name;
    } cases[] = {
        {"foo.zip", "C:\\CASE\\FOO~1.ZIP", "foo.zip"},
        {"FOO.ZIP", "C:\\CASE\\FOO.ZIP", "FOO.ZIP"},
        {"Foo.Zip", "C:\\CASE\\FOO.ZIP", "FOO.ZIP"},
        {"foo~1.zip", "C:\\CASE\\FOO~1.ZIP", "foo.zip"},
    };
    for (const auto& c : cases) {
        const ResolvedPath r = Resolve(std::string("C:\\CASE\\") + c.typed, session_, drives_);
        EXPECT_EQ(r.dos, c.dos) << c.typed;
        EXPECT_EQ(r.host.filename(), c.host_name) << c.typed;
    }
}

TEST_F(Paths, ListFolderHidesDotFilesAndSortsByAlias) {
    // The link ESCAPE is expected in the list although it leads out of the drive: listing shows
    // the name, and only resolving refuses it.
    const auto entries = ListFolder(root_ / "c");
    std::vector<std::string> aliases;
    for (const auto& e : entries) aliases.push_back(e.alias);
    EXPECT_EQ(aliases, (std::vector<std::string>{"DATA", "ESCAPE", "INLINK"}));
    EXPECT_TRUE(entries[0].is_dir);
    EXPECT_TRUE(entries[2].is_dir);  // a link to a folder is a folder

    const auto data = ListFolder(root_ / "c/Data");
    for (const auto& e : data) {
        if (e.host_name == "README") {
            EXPECT_EQ(e.size, std::string("c/Data/README").size());
        }
        if (e.host_name == "dangling") {
            // The link's target does not exist, so there is no size to report; the entry is still
            // listed, as an empty file.
            EXPECT_EQ(e.size, 0u);
            EXPECT_FALSE(e.is_dir);
        }
    }
}

// A path that names a folder means everything in it, hence the added *.*. Otherwise the last
// component becomes the pattern: the alias if the file exists, the typed name in upper case if
// not. In "..\a?c" the folder part is resolved from C:\DATA up to C:\, and A?C is left to match.
TEST_F(Paths, Patterns) {
    const struct {
        const char* path;
        const char* folder;
        const char* pattern;
    } cases[] = {
        {"*.TXT", "C:\\DATA", "*.TXT"},
        {"C:\\DATA\\sub\\*.*", "C:\\DATA\\SUB", "*.*"},
        {"C:\\DATA", "C:\\DATA", "*.*"},
        {"C:\\DATA\\", "C:\\DATA", "*.*"},
        {"C:", "C:\\DATA", "*.*"},
        {"C:\\", "C:\\", "*.*"},
        {"Long name of a file.txt", "C:\\DATA", "LONGNA~1.TXT"},
        {"missing.txt", "C:\\DATA", "MISSING.TXT"},
        {"..\\a?c", "C:\\", "A?C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ResolvedPattern r = ResolvePattern(c.path, session_, drives_);
        EXPECT_EQ(r.folder.dos, c.folder);
        EXPECT_EQ(r.pattern, c.pattern);
    }
    // The folder part has to be a real folder on the drive even when the last component is a
    // wildcard: one of these is missing, one is a file and one is a link leading out.
    for (const char* bad : {"C:\\NOPE\\*.*", "C:\\DATA\\README\\*.*", "C:\\ESCAPE\\*.*"}) {
        try {
            ResolvePattern(bad, session_, drives_);
            ADD_FAILURE() << bad << " resolved";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), 76) << bad;
        }
    }
}

// Inside a listing scope names are resolved from remembered listings and
// folders: every answer, and every failure, is the one given without.
TEST_F(Paths, PatternsAreTheSameInsideAListingScope) {
    const char* paths[] = {"README",
                           "readme",
                           "C:\\DATA\\README",
                           "README\\",
                           "Long name of a file.txt",
                           "longna~1.txt",
                           "missing.txt",
                           "SECRET.LNK",
                           "DANGLING",
                           "C:\\INLINK\\README",
                           "c:\\inlink\\readme",
                           "SUB\\deep.txt",
                           "sub\\DEEP.TXT",
                           "SUB",
                           "SUB\\",
                           "C:\\ESCAPE\\SECRET.TXT",
                           "C:\\NOPE\\X.TXT",
                           "*.TXT",
                           "C:\\DATA\\README\\*.*",
                           "d:X.TXT",
                           "E:FOO"};
    using Answer = std::pair<std::string, std::string>;  // folder and pattern, or the failure
    // Turns either outcome into a value that can be compared. The host path is part of it, so two
    // answers with the same DOS name but different files behind them still differ.
    auto answer = [&](const char* path) -> Answer {
        try {
            const ResolvedPattern r = ResolvePattern(path, session_, drives_);
            return {r.folder.dos + " " + r.folder.host.string() + (r.folder.exists ? "" : " (new)"), r.pattern};
        } catch (const Failure& f) {
            return {"failure", std::to_string(f.number())};
        }
    };
    std::vector<Answer> plain;
    for (const char* path : paths) plain.push_back(answer(path));
    // Opened only after the plain answers are collected, as those must come from resolving without
    // remembered listings.
    ListingScope scope;
    // In the first round the scope may still have to read a folder; in the second it has met each
    // path before and can answer from what it remembers.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ(answer(paths[i]), plain[i]) << paths[i];
    }
}

// A folder's answers by name are the same whether a pass over its names or
// one of its indexes gives them (the first few questions are answered by
// passes), and agree with a pass over its entries: case variants, an alias
// that is another file's name in another case, names past a thousand.
TEST_F(Paths, AFoldersAnswersByNameAreTheSameFromItsIndexes) {
    std::vector<std::string> names = {"readme.txt",   "README.TXT", "ReadMe.Txt", "Long name.txt", "LONGNA~1.TXT",
                                      "longna~2.txt", "Z",          "z",          "x.y.z"};
    // Even numbers end in .TXT and odd ones in .txt, so F1499.TXT and F0.txt are both asked in a
    // case that differs from the file's.
    for (int i = 0; i < 1500; ++i) names.push_back("F" + std::to_string(i) + (i % 2 ? ".txt" : ".TXT"));
    for (const std::string& name : names) Make("big/" + name);
    const std::vector<std::string> asked = {
        "readme.txt", "README.TXT", "Readme.txt", "LONGNA~1.TXT", "longna~3.txt", "LONG NAME.TXT", "z",
        "Z",          "X.Y.Z",      "F1499.TXT",  "f7.TXT",       "F0.txt",       "missing",       ""};
    // The first few names, asked of a folder whose entries are not made yet,
    // have theirs looked up alone.
    std::vector<std::optional<std::vector<FolderEntry>>> few;
    {
        // A scope of its own, closed before the main one opens, and entries() is not called in it:
        // FewEntriesNamed is to be asked while the entries have not been made.
        ListingScope fresh;
        for (const std::string& name : asked) few.push_back(fresh.Listing(root_ / "big").FewEntriesNamed(name));
    }
    ListingScope scope;
    const FolderListing& listing = scope.Listing(root_ / "big");
    const std::vector<FolderEntry>& entries = listing.entries();
    unsigned plain = 0;  // names without a '~' asked so far
    for (std::size_t q = 0; q < asked.size(); ++q) {
        SCOPED_TRACE(asked[q]);
        // The order of the two tests matters: a name with '~' stops at the first and uses up none
        // of the eight. Here readme.txt, README.TXT, Readme.txt, LONG NAME.TXT, z, Z, X.Y.Z and
        // F1499.TXT are looked up alone; f7.TXT is the ninth and gets no answer. The 8 has to
        // agree with the limit FewEntriesNamed keeps.
        const bool alone = asked[q].find('~') == std::string::npos && ++plain <= 8;
        // Fatal, because few[q] is dereferenced below whenever alone is true.
        ASSERT_EQ(few[q].has_value(), alone);
        if (!alone) continue;
        std::vector<std::string> expected, got;
        for (const std::size_t i : listing.EntriesNamed(asked[q])) {
            expected.push_back(entries[i].host_name + " " + entries[i].alias + " " + std::to_string(entries[i].size));
        }
        for (const FolderEntry& e : *few[q]) got.push_back(e.host_name + " " + e.alias + " " + std::to_string(e.size));
        EXPECT_EQ(got, expected);
    }
    std::vector<std::optional<std::size_t>> first;
    // Twenty rounds of 14 names put 280 questions to each lookup, so the later ones go beyond
    // those answered by passes. Round 0 is recorded and every later round must repeat it.
    for (int round = 0; round < 20; ++round) {
        for (std::size_t q = 0; q < asked.size(); ++q) {
            const std::string& name = asked[q];
            SCOPED_TRACE(name + ", round " + std::to_string(round));
            const std::optional<std::size_t> found = listing.Lookup(name);
            if (round == 0) {
                first.push_back(found);
            } else {
                EXPECT_EQ(found, first[q]);
            }
            if (found) {
                EXPECT_EQ(listing.AliasOf(*found), listing.aliases()[*found]);
            }
            std::vector<std::size_t> expected;
            // The reference answer, worked out by a plain pass: every entry whose host name or
            // alias equals the name without regard to case, in index order. README.TXT finds all
            // three spellings of that file this way.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (EqualsNoCase(entries[i].host_name, name) || EqualsNoCase(entries[i].alias, name)) {
                    expected.push_back(i);
                }
            }
            const std::span<const std::size_t> named = listing.EntriesNamed(name);
            EXPECT_EQ(std::vector<std::size_t>(named.begin(), named.end()), expected);
            const FolderEntry* entry = listing.EntryOf(name);
            // EntryOf takes the exact host spelling only. Readme.txt gets no entry from it,
            // although Lookup finds README.TXT for the same name.
            EXPECT_EQ(entry != nullptr, std::find(names.begin(), names.end(), name) != names.end());
            if (entry != nullptr) {
                EXPECT_EQ(entry->host_name, name);
            }
        }
    }
    // The three values are dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(first[0] && first[1] && first[2]);
    EXPECT_EQ(listing.names()[*first[0]], "readme.txt");  // exact
    EXPECT_EQ(listing.names()[*first[1]], "README.TXT");  // exact
    EXPECT_EQ(listing.names()[*first[2]], "README.TXT");  // no exact one: the first in sorted order
    EXPECT_FALSE(first[12]);
}

// Whatever a path holds, its result lies on its drive: generated paths of
// '..', '.', separators, real, missing and escaping names either fail with a
// failure number or resolve below the drive's root, with a canonical name.
TEST_F(Paths, NoPathLeavesItsDrive) {
    // The empty part puts two separators together or ends the path with one, and "/.\" below slips
    // a "." step in between two parts.
    const char* parts[] = {"..", ".", "DATA", "data", "SUB", "ESCAPE", "INLINK", "NOPE", "README", "...", ""};
    const char* separators[] = {"\\", "/", "\\\\", "/.\\"};
    // Links are resolved in the root as well, since the test folder may itself be reached through
    // one; both sides of the comparison are then real paths.
    const std::string real_root = fs::canonical(root_ / "c").string();
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        std::string path = (random() % 2) ? "C:" : "";
        if (random() % 2) path += "\\";
        const int count = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i) {
            if (i > 0) path += separators[random() % std::size(separators)];
            path += parts[random() % std::size(parts)];
        }
        SCOPED_TRACE(path);
        try {
            const ResolvedPath r = Resolve(path, session_, drives_);
            ASSERT_EQ(r.dos.substr(0, 3), "C:\\");
            EXPECT_EQ(r.dos.find("\\.."), std::string::npos);
            EXPECT_EQ(r.dos.find("\\\\"), std::string::npos);
            // A name that is still free has nothing at its host path, and canonical fails on a
            // path that doesn't exist, so its parent folder is checked instead.
            const fs::path deepest = r.exists ? r.host : r.host.parent_path();
            // Following the links is the point: a path that got through ESCAPE would look like one
            // below c, and only its real path shows the folder outside.
            const std::string real = fs::canonical(deepest).string();
            ASSERT_EQ(real.compare(0, real_root.size(), real_root), 0) << real;
        } catch (const Failure& f) {
            // Only a bad path or a bad name can come up, as no generated path names another drive.
            EXPECT_TRUE(f.number() == 76 || f.number() == 64) << f.what();
        }
    }
}

}  // namespace
}  // namespace dos
