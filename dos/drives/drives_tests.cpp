// The drive map, the session shared between processes, failure numbers and
// code page 437.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/failure.h"
#include "dos/drives/programs.h"
#include "dos/drives/screen_text.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"

#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace dos {
namespace {

using Drives = testing::World;

int FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

TEST_F(Drives, DefaultMapIsCreatedOnFirstUse) {
    const DriveMap map = DriveMap::Open();
    EXPECT_EQ(map.folder(), root_ / "config/zelkor/drives");
    EXPECT_EQ(map.Root('c'), root_ / "data/zelkor/drive_c");
    EXPECT_TRUE(fs::is_directory(root_ / "data/zelkor/drive_c"));
    EXPECT_EQ(map.Root('D'), root_ / "home");
    EXPECT_EQ(map.Root('z'), "/");
    EXPECT_EQ(map.List().size(), 3u);
    EXPECT_FALSE(map.Exists('E'));

    // A second start keeps what the user changed.
    map.Remove('z');
    EXPECT_FALSE(DriveMap::Open().Exists('Z'));
}

TEST_F(Drives, RootFailures) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    MakeDir("stick");
    map.Add('s', root_ / "stick");
    Make("plain.txt");
    map.Add('f', root_ / "plain.txt");
    EXPECT_EQ(map.Root('S'), root_ / "stick");
    fs::remove(root_ / "stick");  // the stick is pulled out
    EXPECT_EQ(FailureOf([&] { map.Root('s'); }), 71);
    EXPECT_EQ(FailureOf([&] { map.Root('f'); }), 71);
    EXPECT_EQ(FailureOf([&] { map.Root('q'); }), 68);
    EXPECT_EQ(FailureOf([&] { map.Root('1'); }), 68);
    EXPECT_EQ(FailureOf([&] { map.Remove('q'); }), 68);
    const auto list = map.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].ready);
    MakeDir("stick");  // and put back
    EXPECT_EQ(map.Root('S'), root_ / "stick");
}

TEST_F(Drives, LocateTakesTheLongestRootAndAliasSpelling) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    MakeDir("home/Long folder name/Sub");
    MakeDir("home/.cache/x");
    MakeDir("home/games/c");
    map.Add('d', root_ / "home");
    map.Add('c', root_ / "home/games/c");
    map.Add('z', "/");

    const auto sub = map.Locate(root_ / "home/Long folder name/Sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->letter, 'D');
    EXPECT_EQ(sub->dos_dir, "\\LONGFO~1\\SUB");

    const auto c = map.Locate(root_ / "home/games/c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->letter, 'C');
    EXPECT_EQ(c->dos_dir, "\\");
    const auto c_again = map.Locate((root_ / "home/games/c").string() + "/");
    ASSERT_TRUE(c_again);
    EXPECT_EQ(c_again->letter, 'C');
    EXPECT_EQ(c_again->dos_dir, "\\");
    // Beside a root whose name it begins with, not inside it.
    MakeDir("home/games/cd");
    const auto beside = map.Locate(root_ / "home/games/cd");
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->letter, 'D');
    EXPECT_EQ(beside->dos_dir, "\\GAMES\\CD");

    // A hidden folder has no DOS name, on any drive.
    EXPECT_FALSE(map.Locate(root_ / "home/.cache/x"));
    EXPECT_FALSE(map.Locate("/nonexistent/folder"));

    // An 8.3 name is its own alias only when no name equal to it without
    // regard to case sorts before it; inside a listing scope, asked again
    // and again, the same.
    for (const char* name : {"Readme", "README", "readme", "Rd", "RD", "rd"}) {
        MakeDir(std::string("home/Case/") + name);
    }
    const std::pair<const char*, const char*> spellings[] = {
        {"README", "\\CASE\\README"}, {"Readme", "\\CASE\\README~1"}, {"readme", "\\CASE\\README~2"},
        {"RD", "\\CASE\\RD"},         {"Rd", "\\CASE\\RD~1"},         {"rd", "\\CASE\\RD~2"}};
    for (const auto& [name, dos_dir] : spellings) {
        const auto plain = map.Locate(root_ / "home/Case" / name);
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(plain->dos_dir, dos_dir);
        ListingScope fresh;  // the folder not listed yet
        const auto first = map.Locate(root_ / "home/Case" / name);
        ASSERT_TRUE(first) << name;
        EXPECT_EQ(first->dos_dir, dos_dir);
    }
    ListingScope scope;
    for (int round = 0; round < 4; ++round) {
        for (const auto& [name, dos_dir] : spellings) {
            const auto scoped = map.Locate(root_ / "home/Case" / name);
            ASSERT_TRUE(scoped) << name;
            EXPECT_EQ(scoped->dos_dir, dos_dir) << name << " in round " << round;
        }
    }
}

// A listing scope answers from what it has seen on the way: links, names
// not there, and links that lead out of a drive or nowhere must come out as
// they do without one.
TEST_F(Drives, LocateInAScopeAnswersAsWithoutOne) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    MakeDir("home/real/deep");
    MakeDir("other/inside");
    Make("home/real/FILE.TXT", "x");
    map.Add('d', root_ / "home");
    map.Add('e', root_ / "other");
    ASSERT_EQ(symlink((root_ / "home/real").c_str(), (root_ / "home/linked").c_str()), 0);
    ASSERT_EQ(symlink((root_ / "other/inside").c_str(), (root_ / "home/away").c_str()), 0);
    ASSERT_EQ(symlink((root_ / "home/real/FILE.TXT").c_str(), (root_ / "home/FILE.LNK").c_str()), 0);
    ASSERT_EQ(symlink((root_ / "nowhere").c_str(), (root_ / "home/DANGLING").c_str()), 0);
    const char* const paths[] = {
        "home/real/FILE.TXT", "home/real/NEW.ZIP", "home/linked/NEW.ZIP",  "home/linked/deep", "home/away/NEW.ZIP",
        "home/FILE.LNK",      "home/DANGLING",     "home/missing/NEW.ZIP", "home/real/deep",   "home/linked/FILE.TXT"};
    for (const char* path : paths) {
        const auto plain = map.Locate(root_ / path);
        ListingScope scope;
        // Each folder on the way seen first, as a run of an archiver sees it.
        (void)map.LocateReal(root_ / "home/real");
        const auto scoped = map.Locate(root_ / path);
        ASSERT_EQ(plain.has_value(), scoped.has_value()) << path;
        if (!plain) continue;
        EXPECT_EQ(scoped->letter, plain->letter) << path;
        EXPECT_EQ(scoped->dos_dir, plain->dos_dir) << path;
        EXPECT_EQ(scoped->host_components, plain->host_components) << path;
    }
}

TEST_F(Drives, SessionFileIsPrivateAndRemoved) {
    Session session = Session::Create();
    const fs::path file = session.file();
    EXPECT_EQ(file.parent_path(), root_ / "runtime");
    EXPECT_EQ(std::string(getenv("ZK_DOS_SESSION")), file.string());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(session.current_drive(), 'C');
    EXPECT_EQ(session.current_dir('D'), "\\");
    session.Remove();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(getenv("ZK_DOS_SESSION"), nullptr);
}

TEST_F(Drives, SessionWithoutRuntimeDirUsesAPrivateFolder) {
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    setenv("TMPDIR", root_.c_str(), 1);
    Session session = Session::Create();
    const fs::path folder = session.file().parent_path();
    EXPECT_EQ(folder.parent_path(), root_);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    session.Remove();
    EXPECT_FALSE(fs::exists(folder));
}

// One process writes the session, a child started from it reads it and
// changes it, and the parent sees the change: the way the interpreter's CD
// outlives it.
TEST_F(Drives, SessionPassesBetweenProcesses) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    Session parent = Session::Create();
    parent.set_current_drive('d');
    parent.set_current_dir('D', "\\GAMES\\DOOM\\");
    parent.Save();

    const pid_t child = zk::testing::ForkOwnSession();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Session seen = Session::Load(map);
        bool ok = seen.file() == parent.file() && seen.current_drive() == 'D' &&
                  seen.current_dir('d') == "\\GAMES\\DOOM" && seen.current_dir('C') == "\\";
        seen.set_current_drive('C');
        seen.set_current_dir('C', "\\ZELKOR");
        seen.Save();
        _exit(ok ? 0 : 1);
    }
    const std::optional<int> status = zk::testing::WaitExit(child, std::chrono::seconds(30), "the reading child");
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the child read another state";
    parent.Reload();
    EXPECT_EQ(parent.current_drive(), 'C');
    EXPECT_EQ(parent.current_dir('C'), "\\ZELKOR");
    EXPECT_EQ(parent.current_dir('D'), "\\GAMES\\DOOM");
    parent.Remove();
}

// A save that finds its state in the file leaves the file alone; any other,
// a file changed behind our back included, writes the state.
TEST_F(Drives, SessionSaveWritesWhatTheFileDoesNotHold) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    Session ours = Session::Create();
    ours.set_current_dir('C', "\\ZELKOR");
    ours.Save();
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(ours.file().c_str(), &before), 0);
    ours.Save();
    ASSERT_EQ(stat(ours.file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged state was written again";

    Session other = Session::Load(map);
    other.set_current_drive('D');
    other.Save();
    ours.Save();
    const Session seen = Session::Load(map);
    EXPECT_EQ(seen.current_drive(), 'C');
    EXPECT_EQ(seen.current_dir('C'), "\\ZELKOR");
    ours.Remove();
}

// Saving replaces the file whole: a reader running alongside never meets a
// half-written one (which would send it to the fallback).
TEST_F(Drives, SessionReadersNeverSeeHalfAFile) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    Session writer = Session::Create();
    const pid_t child = zk::testing::ForkOwnSession();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 3000; ++i) {
            writer.set_current_dir('C', i % 2 ? "\\A" : "\\LONGER\\PATH\\HERE");
            writer.Save();
        }
        _exit(0);
    }
    int torn = 0;
    for (int i = 0; i < 3000; ++i) {
        if (Session::Load(map).file().empty()) ++torn;
    }
    EXPECT_TRUE(zk::testing::WaitExit(child, std::chrono::seconds(60), "the writing child"));
    EXPECT_EQ(torn, 0);
    writer.Remove();
}

TEST_F(Drives, SessionFallsBackToTheWorkingDirectory) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    MakeDir("d/Work/Here");
    map.Add('d', root_ / "d");
    const fs::path old_cwd = fs::current_path();

    const struct {
        const char* what;
        const char* session_text;  // nullptr: no ZK_DOS_SESSION
        fs::path cwd;
        char drive;
        const char* dir;
    } cases[] = {
        {"no session, cwd on a drive", nullptr, root_ / "d/Work/Here", 'D', "\\WORK\\HERE"},
        {"no session, cwd on no drive", nullptr, root_, 'C', "\\"},
        {"garbled session", "drive=\nnonsense", root_ / "d/Work", 'D', "\\WORK"},
        {"a good session wins over the cwd", "drive=E\nE=\\X\n", root_ / "d", 'E', "\\X"},
        {"an entry of a later version is passed over", "drive=E\nverify=on\nE=\\X\r\n", root_ / "d", 'E', "\\X"},
        {"a directory for no drive is garbled", "drive=E\n1=\\X\n", root_ / "d/Work", 'D', "\\WORK"},
        {"a relative directory is garbled", "drive=E\nE=X\n", root_ / "d/Work", 'D', "\\WORK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.session_text) {
            setenv("ZK_DOS_SESSION", Make("session", c.session_text).c_str(), 1);
        } else {
            unsetenv("ZK_DOS_SESSION");
        }
        fs::current_path(c.cwd);
        const Session s = Session::Load(map);
        EXPECT_EQ(s.current_drive(), c.drive);
        EXPECT_EQ(s.current_dir(c.drive), c.dir);
    }
    fs::current_path(old_cwd);
}

// Outside a session, relative names start from the host working directory
// itself: a neighbour coming or going renumbers the 8.3 aliases on the way,
// which must not move or lose the directory (a busy /tmp does this).
TEST_F(Drives, OutsideASessionRelativeNamesStayInTheWorkingDirectory) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    Make("d/Long name b/FILE.TXT", "mine");
    map.Add('d', root_ / "d");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(root_ / "d/Long name b");
    Session session = Session::Load(map);
    EXPECT_EQ(session.current_dir('D'), "\\LONGNA~1");

    Make("d/Long name a/FILE.TXT", "theirs");  // takes LONGNA~1 from now on
    EXPECT_EQ(Resolve("FILE.TXT", session, map).host, root_ / "d/Long name b/FILE.TXT");
    EXPECT_EQ(Resolve("..\\LONGNA~1\\FILE.TXT", session, map).host, root_ / "d/Long name a/FILE.TXT");

    // Once the directory is changed, it is the DOS path that counts.
    session.set_current_dir('D', "\\LONGNA~1");
    EXPECT_EQ(Resolve("FILE.TXT", session, map).host, root_ / "d/Long name a/FILE.TXT");
    fs::current_path(old_cwd);
}

// Outside a session a path that begins with '/' and whose first name the
// host's root holds is a host path, found on the drive that holds it; in a
// session, or when the host's root has no such name, it starts at the root
// of the current drive as in DOS.
TEST_F(Drives, OutsideASessionHostPathsAreHostPaths) {
    const DriveMap map = DriveMap::OpenAt(root_ / "map");
    Make("home/bbs/Old archive.lzh", "lzh");
    Make("home/BBS2/A.ZIP", "zip");
    map.Add('d', root_ / "home");
    map.Add('z', "/");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(root_ / "home");
    const Session outside = Session::Load(map);
    const std::string home = (root_ / "home").string();

    const ResolvedPath archive = Resolve(home + "/bbs/Old archive.lzh", outside, map);
    EXPECT_EQ(archive.dos, "D:\\BBS\\OLDARC~1.LZH");
    EXPECT_EQ(archive.host, root_ / "home/bbs/Old archive.lzh");
    EXPECT_TRUE(archive.exists);
    const ResolvedPath target = Resolve(home + "/bbs/new/", outside, map);
    EXPECT_EQ(target.dos, "D:\\BBS\\NEW");
    EXPECT_FALSE(target.exists);
    const ResolvedPattern pattern = ResolvePattern(home + "/bbs/*.lzh", outside, map);
    EXPECT_EQ(pattern.folder.dos, "D:\\BBS");
    EXPECT_EQ(pattern.pattern, "*.LZH");
    EXPECT_EQ(ResolvePattern(home + "/bbs", outside, map).folder.host, root_ / "home/bbs");
    // The host's root holds no BBS2: the DOS meaning.
    EXPECT_EQ(Resolve("/BBS2/A.ZIP", outside, map).host, root_ / "home/BBS2/A.ZIP");

    Session inside = Session::Create();
    inside.set_current_drive('D');
    EXPECT_EQ(FailureOf([&] { Resolve(home + "/bbs/Old archive.lzh", inside, map); }), 76);
    inside.Remove();
    fs::current_path(old_cwd);
}

TEST(Programs, LibexecDirBesideEveryProgram) {
    EXPECT_EQ(LibexecDirFor("/usr/bin/zelkor"), "/usr/libexec/zelkor");
    EXPECT_EQ(LibexecDirFor("/opt/zk/libexec/zelkor/command"), "/opt/zk/libexec/zelkor");
    EXPECT_EQ(LibexecDirFor("/work/build/bin/zelkor"), "/work/build/libexec/zelkor");
}

TEST_F(Drives, FindBundledMatchesWithoutCaseAndOnlyPrograms) {
    const fs::path folder = MakeDir("libexec/zelkor");
    Make("libexec/zelkor/zkarc", "#!/bin/sh\n");
    fs::permissions(folder / "zkarc", fs::perms::owner_all);
    fs::create_symlink("zkarc", folder / "LHarc");
    fs::create_symlink("zkarc", folder / "pkzip");
    Make("libexec/zelkor/readme.txt");
    MakeDir("libexec/zelkor/pak");
    Make("libexec/zelkor/.hidden");
    fs::permissions(folder / ".hidden", fs::perms::owner_all);
    const struct {
        const char* name;
        const char* found;  // nullptr: not found
    } cases[] = {
        {"lharc", "LHarc"}, {"PKZIP", "pkzip"},   {"zkarc", "zkarc"},           {"readme.txt", nullptr},
        {"pak", nullptr},   {".hidden", nullptr}, {"../zelkor/zkarc", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = FindBundledIn(folder, c.name);
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, folder / c.found);
        }
    }
}

TEST(Failure, ErrnoTableAndText) {
    const struct {
        int error;
        int number;
    } cases[] = {
        {ENOENT, 53},    {ENOTDIR, 76}, {EEXIST, 58}, {ENOSPC, 61}, {EDQUOT, 61},       {EACCES, 70}, {EPERM, 70},
        {EROFS, 70},     {EMFILE, 67},  {ENFILE, 67}, {ENOMEM, 7},  {ENAMETOOLONG, 64}, {EINVAL, 64}, {EBUSY, 55},
        {ENOTEMPTY, 75}, {EIO, 71},     {ENXIO, 71},  {ENODEV, 71}, {ESTALE, 71},       {EISDIR, 75}, {EBADF, 52},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(FailureFromErrno(c.error)), c.number) << c.error;
    const Failure f(FailureCode::FileNotFound, "open C:\\ZELKOR\\Source.dat");
    EXPECT_STREQ(f.what(), "53 File not found: open C:\\ZELKOR\\Source.dat");
    EXPECT_STREQ(FailureMessage(FailureCode::PathFileAccessError), "Path/File access error");
    EXPECT_STREQ(FailureMessage(FailureCode::DiskNotReady), "Disk not ready");
}

TEST(Cp437, TableAndConversions) {
    EXPECT_EQ(kCp437ToUnicode[0], 0u);
    EXPECT_EQ(Cp437ToUtf8("\x01\x7F\xB0\xC9\xCD\xBB\xE1\xFE"), "☺⌂░╔═╗ß■");
    EXPECT_EQ(Cp437ToUtf8("\t"), "○");
    EXPECT_EQ(Cp437TextToUtf8("a\tb\r\n\x82"), "a\tb\r\né");
    // Every byte but NUL survives the trip through Unicode.
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
    EXPECT_EQ(Utf8ToCp437("a\tb\r\n"), "a\tb\r\n");
    EXPECT_EQ(Utf8ToCp437("€ ☃ é"), "? ? \x82");
    EXPECT_EQ(Utf8ToCp437("\xC3 \xFF\xE2\x94"), "? ???");
    EXPECT_EQ(Utf8ToCp437("\xC0\xAF"), "??");  // an overlong '/' is not a '/'
    EXPECT_EQ(UnicodeToCp437(U'β'), std::uint8_t{0xE1});
    EXPECT_FALSE(UnicodeToCp437(U'€'));
    std::string out;
    AppendUtf8(out, 0x1F600);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80");
    EXPECT_EQ(DecodeUtf8(out), std::u32string(1, 0x1F600));
}

// A title change (OSC 2) or a clipboard write (OSC 52) in a member must not
// reach the terminal; the console's own five controls and the text do.
TEST(Cp437, ControlsReachTheScreenAsGlyphs) {
    const std::string title = "\x1b]2;X\x07";
    EXPECT_EQ(Cp437ForScreen(title + "a\tb\r\n\bc\x82"),
              "←]2;X\x07"
              "a\tb\r\n\bcé");
    EXPECT_EQ(Cp437ForScreen(std::string("\x00\x01\x1a\x1f", 4)), " ☺→▼");
    EXPECT_EQ(Utf8ForScreen("\x1b]52;c;eA==\x1b\\ é ☺\r\n"), "←]52;c;eA==←\\ é ☺\r\n");
}

}  // namespace
}  // namespace dos
