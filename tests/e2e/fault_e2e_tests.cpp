// Faults a user meets: a target that cannot be written, a target that
// fills up, an archiver killed in the middle of a conversion, a drive that
// goes away and comes back, and signals to the program at any moment. In
// every case the program keeps working or ends with the terminal usable,
// no child is left behind, and no source archive or user file is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e/archive_kit.h"
#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {
namespace {

// Whether `stty -a` shows the flag set (the word as it stands, not "-flag").
bool SttyHas(const std::string& stty, const std::string& flag) {
    std::istringstream words(stty);
    for (std::string word; words >> word;) {
        if (word == flag) return true;
    }
    return false;
}

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class Faults : public ZelkorTerminal {
protected:
    void SetUp() override {
        ZelkorTerminal::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        originals_ = MakeDir("originals");
        WriteMemberSet(originals_);
        in_ = MakeDir("home/IN");
    }
    void TearDown() override {
        for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
        if (!immutable_.empty()) RunProgram({"/usr/bin/chattr", "-i", immutable_.string()});
        ZelkorTerminal::TearDown();
    }

    // A folder no program of ours can write into, even as root: a
    // read-only bind mount, else the immutable attribute, else (not root)
    // its permissions. Empty when none of these is allowed here.
    std::string MakeReadOnly(const fs::path& folder) {
        if (geteuid() != 0) {
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            return "permissions";
        }
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounts_.push_back(folder);
            if (mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
                return "read-only bind mount";
            }
        }
        if (HaveTool("chattr") && RunProgram({"/usr/bin/chattr", "+i", folder.string()}).status == 0) {
            immutable_ = folder;
            return "immutable attribute";
        }
        return {};
    }

    // A tmpfs of `bytes` at `folder`; false where mounting is not allowed.
    bool MountTiny(const fs::path& folder, std::size_t bytes) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("zk-tiny", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounts_.push_back(folder);
        return true;
    }

    // Every file of the source folder is still there with its bytes.
    void ExpectSourceIntact(const std::map<std::string, std::string>& before) {
        for (const auto& [name, content] : before) {
            EXPECT_TRUE(fs::exists(in_ / name)) << name << " was lost";
            if (fs::exists(in_ / name)) {
                EXPECT_EQ(Slurp(in_ / name), content) << name << " changed";
            }
        }
    }
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const std::string& name : ListTree(in_)) {
            if (!name.ends_with("/")) files[name] = Slurp(in_ / name);
        }
        return files;
    }

    void Fold(const std::vector<std::string>& specs, const std::string& archive) {
        Command(5);
        for (std::size_t n = 0; n < specs.size(); ++n) {
            ASSERT_TRUE(WaitFor("Enter file # " + std::to_string(n + 1) + " :")) << Screen();
            Line(specs[n]);
        }
        if (specs.size() < 8) {
            ASSERT_TRUE(WaitFor("Enter file # " + std::to_string(specs.size() + 1) + " :")) << Screen();
            Line("");
        }
        ASSERT_TRUE(WaitFor("Enter the new archive file name"));
        ASSERT_TRUE(Enter(archive));
    }
    void Unfold(const std::string& archive) {
        Command(10);
        ASSERT_TRUE(WaitFor("Enter the archive to be unFOLDed"));
        ASSERT_TRUE(Enter(archive));
    }
    // One-archive conversion with a menu letter.
    void Convert(char choice, const std::string& archive) {
        Command(4);
        ASSERT_TRUE(WaitFor("(m) ESC"));
        Type(std::string(1, choice));
        ASSERT_TRUE(WaitFor(" Conversion:"));
        ASSERT_TRUE(Enter(archive));
    }
    // The conversion ends either at once or after saying why it kept an
    // archive and waiting for a key.
    void AwaitConversion() {
        const auto which = WaitForAny({"Press any key to continue", "Select a function from the list below..."}, 60s);
        ASSERT_TRUE(which.has_value()) << Screen();
        if (*which == 0) {
            conversion_report_ = Screen();
            Keys("Enter");
        }
        ASSERT_TRUE(WaitRedrawn(60s)) << Screen();
    }

    // Before a new start: the way the last run ended is no longer news.
    void ForgetExitStatus() {
        fs::remove(root_ / "stty");
        fs::remove(root_ / "status");
    }

    fs::path originals_, in_;
    std::vector<fs::path> mounts_;
    fs::path immutable_;
    std::string conversion_report_;
};

TEST_F(Faults, AReadOnlyTargetLosesNothingAndTheProgramGoesOn) {
    for (const std::string& name : ListTree(originals_)) fs::copy_file(originals_ / name, in_ / name);
    ASSERT_EQ(MakeArchiveIndependently(Kind::Zip, originals_, in_ / "KEEP.ZIP").status, 0);
    const fs::path target = MakeDir("home/RO");
    Make("home/RO/THERE.TXT", "stands in the target");
    StartReady();
    SetPaths("D:\\IN", "D:\\RO");
    ASSERT_TRUE(CommandAnswers(5, "List each file to be added"));
    Keys("Escape");
    Line("");
    ASSERT_TRUE(WaitFor("Enter the new archive file name"));
    Line("X.ZIP");
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("n");
    ASSERT_TRUE(WaitRedrawn());
    const std::string how = MakeReadOnly(target);
    if (how.empty()) GTEST_SKIP() << "no way to make a folder read-only here (not allowed to mount or chattr)";
    std::fprintf(stderr, "read-only target by %s\n", how.c_str());
    const auto before = Snapshot();

    // Each failure is shown until a key is pressed.
    bool waited = false;
    Fold({"*.TXT", "DATA.BIN"}, "NEW.ZIP");
    ASSERT_TRUE(WaitRedrawnPastFailure(60s, &waited)) << Screen();
    EXPECT_TRUE(waited);
    Unfold("KEEP.ZIP");
    ASSERT_TRUE(WaitRedrawnPastFailure(60s, &waited)) << Screen();
    EXPECT_TRUE(waited);
    Convert('a', "KEEP.ZIP");
    AwaitConversion();

    EXPECT_EQ(ListTree(target), std::vector<std::string>{"THERE.TXT"});
    ExpectSourceIntact(before);
    EXPECT_FALSE(fs::exists(DriveC() / "convert")) << "the scratch folder stays behind";
    EXPECT_NE(Screen().find("KEEP     ZIP"), std::string::npos) << Screen();
    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(OurProcessesLeftAfter().empty());
}

TEST_F(Faults, AFullTargetLosesNothingAndLeavesNoHalfArchive) {
    Make("home/IN/BIG.BIN", Noise(400 * 1024, 7));
    Make("home/IN/SMALL.TXT", "small\r\n");
    // Too big for what is left of the target, packed or not.
    Make("originals/NOISE.BIN", Noise(60 * 1024, 9));
    ASSERT_EQ(MakeArchiveIndependently(Kind::Lzh, originals_, in_ / "KEEP.LZH").status, 0);
    const fs::path tiny = root_ / "tiny";
    // 128 KiB: room for the small things, not for the big one.
    if (!MountTiny(tiny, 128 * 1024)) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    StartReady();
    fs::create_symlink(tiny, DriveLink('e'));
    SetPaths("D:\\IN", "E:\\");
    ASSERT_TRUE(CommandAnswers(5, "List each file to be added"));
    Keys("Escape");
    Line("");
    ASSERT_TRUE(WaitFor("Enter the new archive file name"));
    Line("X.ZIP");
    ASSERT_TRUE(WaitFor("CORRECT ?"));
    Keys("n");
    ASSERT_TRUE(WaitRedrawn());
    // Fill the target up to the last few KiB.
    std::ofstream(tiny / "FILLER.DAT", std::ios::binary) << std::string(100 * 1024, 'f');
    const auto before = Snapshot();

    for (const char* archive : {"BIG.ZIP", "BIG.LZH", "BIG.ARC"}) {
        SCOPED_TRACE(archive);
        Fold({"BIG.BIN"}, archive);
        bool waited = false;
        ASSERT_TRUE(WaitRedrawnPastFailure(60s, &waited)) << Screen();
        EXPECT_TRUE(waited) << "the failure was not shown";
        EXPECT_FALSE(fs::exists(tiny / archive)) << "a half-written archive stands in the target";
    }
    Convert('f', "KEEP.LZH");  // LZH > ZIP into the full target
    AwaitConversion();
    Unfold("KEEP.LZH");
    ASSERT_TRUE(WaitRedrawnPastFailure(60s)) << Screen();

    ExpectSourceIntact(before);
    EXPECT_FALSE(fs::exists(tiny / "KEEP.zip")) << conversion_report_;
    EXPECT_FALSE(fs::exists(DriveC() / "convert"));
    // Only whole files of the archive may stand in the target, each one right.
    for (const std::string& name : ListTree(tiny)) {
        if (name == "FILLER.DAT") continue;
        const fs::path original = originals_ / name;
        EXPECT_TRUE(fs::exists(original) && Slurp(original) == Slurp(tiny / name))
            << name << " is left behind half-written or unknown";
    }
    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(OurProcessesLeftAfter().empty());
}

TEST_F(Faults, AnArchiverKilledInTheMiddleOfAConversionKeepsTheSource) {
    Make("originals/HUGE.BIN", Noise(6 * 1024 * 1024, 3));
    ASSERT_EQ(MakeArchiveIndependently(Kind::Zip, originals_, in_ / "KEEP.ZIP").status, 0);
    const std::string archive_bytes = Slurp(in_ / "KEEP.ZIP");
    const fs::path out = MakeDir("home/OUT");
    // An interpreter in front of the real one: the create step's whole
    // process group gets the signal once the archiver has begun writing.
    const std::string real = ShellQuote((Libexec() / "command").string());
    const fs::path wrapper = Make("killing-comspec.sh",
                                  "#!/bin/sh\n"
                                  "case \"$2\" in\n"
                                  "  pkpak*|pkzip*|\"LHarc a\"*|\"pak a\"*)\n"
                                  "    " +
                                      real +
                                      " \"$@\" &\n"
                                      "    i=0\n"
                                      "    while [ $i -lt 300 ] && [ -z \"$(ls -A " +
                                      ShellQuote(out.string()) +
                                      ")\" ]; do sleep 0.01; i=$((i+1)); done\n"
                                      "    echo killed > " +
                                      ShellQuote((root_ / "killed").string()) +
                                      "\n"
                                      "    kill -$(cat " +
                                      ShellQuote((root_ / "signal").string()) +
                                      ") 0 ;;\n"
                                      "  *) exec " +
                                      real +
                                      " \"$@\" ;;\n"
                                      "esac\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    StartReady({{"COMSPEC", wrapper.string()}});
    SetPaths("D:\\IN", "D:\\OUT");
    ASSERT_TRUE(CommandAnswers(4, "(m) ESC"));
    Keys("m");
    ASSERT_TRUE(WaitRedrawn());
    const std::pair<char, const char*> conversions[] = {{'a', "KEEP.arc"}, {'e', "KEEP.lzh"}};
    for (const auto& [choice, converted] : conversions)
        for (const char* signal : {"TERM", "KILL"}) {
            SCOPED_TRACE(std::string(signal) + " " + converted);
            std::ofstream(root_ / "signal") << signal;
            fs::remove(root_ / "killed");
            for (const std::string& name : ListTree(out)) fs::remove(out / name);
            Convert(choice, "KEEP.ZIP");  // ZIP > ARC, ZIP > LZH
            AwaitConversion();
            EXPECT_TRUE(fs::exists(root_ / "killed")) << "the create step never ran";
            EXPECT_EQ(Slurp(in_ / "KEEP.ZIP"), archive_bytes) << "the source archive is lost or changed";
            EXPECT_FALSE(fs::exists(out / converted)) << "a half archive is left as if made";
            for (const std::string& name : ListTree(out)) {
                // A process killed outright cannot remove its temporary file; a
                // hidden one (no DOS program lists it) is all it may leave. One
                // told to end has time to remove it.
                if (name.starts_with(".") && std::string(signal) == "KILL") {
                    std::fprintf(stderr, "left hidden in the target by SIGKILL: %s\n", name.c_str());
                } else {
                    ADD_FAILURE() << "left in the target: " << name;
                }
            }
            EXPECT_FALSE(fs::exists(DriveC() / "convert"));
        }
    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(OurProcessesLeftAfter().empty());
}

// Ended in the middle of a conversion, the program takes its scratch
// folder with it: on SIGTERM and SIGHUP at once, after SIGKILL (which
// nothing can catch) at its next start. The source stays as it was.
TEST_F(Faults, AProgramEndedInTheMiddleOfAConversionLeavesNoScratchFolder) {
    ASSERT_EQ(MakeArchiveIndependently(Kind::Zip, originals_, in_ / "KEEP.ZIP").status, 0);
    const std::string archive_bytes = Slurp(in_ / "KEEP.ZIP");
    MakeDir("home/OUT");
    // An interpreter in front of the real one that holds the conversion
    // once its extract step has filled the scratch folder (for 60 s at
    // most; the signal's end of the program ends it sooner).
    const std::string real = ShellQuote((Libexec() / "command").string());
    const fs::path wrapper = Make("holding-comspec.sh",
                                  "#!/bin/sh\n"
                                  "case \"$2\" in\n"
                                  "  pkunzip*convert*)\n"
                                  "    " +
                                      real +
                                      " \"$@\"\n"
                                      "    echo SCRATCH FILLED\n"
                                      "    i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done ;;\n"
                                      "  *) exec " +
                                      real +
                                      " \"$@\" ;;\n"
                                      "esac\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    const fs::path scratch = DriveC() / "convert";
    const fs::path marker = HomeDir() / ".zk-convert-scratch";
    bool paths_set = false;
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGKILL, "SIGKILL"}}) {
        SCOPED_TRACE(name);
        if (started_) {
            Tmux("kill-server");
        }
        ForgetExitStatus();
        StartReady({{"COMSPEC", wrapper.string()}});
        if (!paths_set) SetPaths("D:\\IN", "D:\\OUT");
        paths_set = true;
        Convert('a', "KEEP.ZIP");
        ASSERT_TRUE(WaitFor("SCRATCH FILLED", 60s)) << Screen();
        ASSERT_FALSE(fs::is_empty(scratch));
        const auto pid = ZelkorPid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(kill(*pid, signal), 0);
        ASSERT_TRUE(ExitStatus().has_value()) << "zelkor did not end\n" << Screen();
        EXPECT_EQ(Slurp(in_ / "KEEP.ZIP"), archive_bytes);
        if (signal == SIGKILL) {
            EXPECT_TRUE(fs::exists(scratch)) << "nothing can clear it before the next start";
            Tmux("kill-server");
            ForgetExitStatus();
            StartReady();
        }
        EXPECT_FALSE(fs::exists(scratch)) << ListTree(scratch).size() << " files left";
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(fs::exists(in_ / "KEEP.ZIP"));
    }
    EXPECT_EQ(Quit(), 0);
    const std::vector<pid_t> left = OurProcessesLeftAfter();
    EXPECT_TRUE(left.empty()) << left.size() << " processes left";
}

TEST_F(Faults, ADriveThatGoesAwayIsAskedForUntilItIsBack) {
    Make("home/IN/A.TXT", "a");
    const fs::path stick = MakeDir("stick");
    Make("stick/ON.TXT", "on the stick");
    StartReady();
    fs::create_symlink(stick, DriveLink('e'));
    SetPaths("D:\\IN", "E:\\");
    ASSERT_NE(Row(15).find("ON       TXT"), std::string::npos) << Screen();

    const fs::path away = root_ / "stick-away";
    fs::rename(stick, away);
    Command(8);  // the swap ends at Redraw, which lists both drives
    ASSERT_TRUE(WaitFor("press key when ready")) << Screen();
    EXPECT_NE(Screen().find("Check drives and"), std::string::npos);
    EXPECT_NE(Screen().find(" E R R O R "), std::string::npos);
    Keys("x");  // still away: asked again
    ASSERT_TRUE(WaitFor("press key when ready")) << Screen();
    fs::rename(away, stick);
    Keys("Space");
    ASSERT_TRUE(WaitRedrawn()) << Screen();
    const std::string screen = Screen();
    EXPECT_EQ(screen.find("press key when ready"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Check drives and"), std::string::npos) << screen;
    // The swap went through once the drive was back.
    EXPECT_NE(Row(3).find("ON       TXT"), std::string::npos) << screen;
    EXPECT_NE(Row(15).find("A        TXT"), std::string::npos) << screen;
    EXPECT_EQ(Slurp(stick / "ON.TXT"), "on the stick");
    EXPECT_EQ(Slurp(in_ / "A.TXT"), "a");
    EXPECT_EQ(Quit(), 0);
}

struct SignalCase {
    int signal;
    const char* name;
    enum class When { Idle, ListingRunning, InTheShell } when;
};

TEST_F(Faults, ASignalAtAnyMomentLeavesTheTerminalUsableAndNoChild) {
    // A stand-in interpreter that never ends: the program is signalled
    // while it waits for its child's listing.
    const fs::path slow = Make("slow-comspec.sh", "#!/bin/sh\nsleep 300\n");
    fs::permissions(slow, fs::perms::owner_all);
    using When = SignalCase::When;
    const SignalCase cases[] = {
        {SIGTERM, "SIGTERM", When::Idle},         {SIGHUP, "SIGHUP", When::Idle},
        {SIGINT, "SIGINT", When::Idle},           {SIGTERM, "SIGTERM", When::ListingRunning},
        {SIGHUP, "SIGHUP", When::ListingRunning}, {SIGINT, "SIGINT", When::ListingRunning},
        {SIGTERM, "SIGTERM", When::InTheShell},   {SIGHUP, "SIGHUP", When::InTheShell},
        {SIGINT, "SIGINT", When::InTheShell},
    };
    for (const SignalCase& c : cases) {
        static const char* const kWhen[] = {" at the idle state", " while a listing runs", " in the F6 shell"};
        SCOPED_TRACE(std::string(c.name) + kWhen[static_cast<int>(c.when)]);
        fs::remove(root_ / "stty");
        fs::remove(root_ / "status");
        Tmux("kill-server");
        if (c.when == When::ListingRunning) {
            // The first pass makes the settings; the second runs the listing.
            Start({{"COMSPEC", slow.string()}});
            // The main screen, busy, stands while the listing runs.
            ASSERT_TRUE(WaitFor("  W A I T ")) << Screen();
            bool child = false;
            for (int i = 0; i < 200 && !child; ++i) {
                for (pid_t pid : OurProcesses()) {
                    std::error_code ec;
                    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep")
                        child = true;
                }
                if (!child) std::this_thread::sleep_for(20ms);
            }
            ASSERT_TRUE(child) << "the stand-in interpreter never started";
        } else {
            StartReady();
            if (c.when == When::InTheShell) {
                Command(6);
                ASSERT_TRUE(WaitFor("C:\\ZELKOR>")) << Screen();
            }
        }
        const auto pid = ZelkorPid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(kill(*pid, c.signal), 0);
        const auto status = ExitStatus();
        ASSERT_TRUE(status.has_value()) << "zelkor did not end\n" << Screen();
        EXPECT_NE(*status, 0);
        const std::string stty = SttyAfter();
        for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost"}) {
            EXPECT_TRUE(SttyHas(stty, flag)) << flag << "\n" << stty;
        }
        EXPECT_FALSE(AlternateScreenOn());
        const std::vector<pid_t> left = OurProcessesLeftAfter();
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
        EXPECT_TRUE(fs::is_empty(root_ / "runtime")) << "the session file stays behind";
    }
}

}  // namespace
}  // namespace zk::e2e
