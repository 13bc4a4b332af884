/*
 * Drives a full-screen console program inside a tmux session and reads back what it shows, as the
 * base for end-to-end tests. Start writes a shell script into the test's own root folder, and tmux
 * runs it; the script leaves files there with the shell's process id, the program's exit status
 * and the terminal settings, which the other methods read. Keys go in through tmux, and since it
 * answers at once, callers wait for a text on the screen before sending the next ones. TearDown
 * finds leftover processes through /proc by an environment variable that the script exported.
 */
#include "tests/e2e/zelkor_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace zk::e2e {

Ran RunProgram(const std::vector<std::string>& argv, const fs::path& cwd, std::chrono::milliseconds timeout) {
    return zk::testing::Run(argv, {.cwd = cwd, .timeout = timeout});
}

Ran RunOnTerminal(const std::vector<std::string>& argv, const fs::path& cwd, std::chrono::milliseconds timeout) {
    return zk::testing::RunOnTerminal(argv, {.cwd = cwd, .timeout = timeout});
}

// The folder is found as a sibling of the binaries' one: /build/bin gives /build/libexec/zelkor.
fs::path ZelkorTerminalLibexec() { return fs::path(ZK_BIN_DIR).parent_path() / "libexec" / "zelkor"; }
fs::path ZelkorTerminal::Libexec() { return ZelkorTerminalLibexec(); }

void ZelkorTerminal::SetUp() {
    World::SetUp();
    // No world of its own: nothing may be made (it would land in the
    // current folder).
    if (HasFatalFailure()) return;
    if (!zk::testing::Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
}

void ZelkorTerminal::TearDown() {
    if (started_) {
        // Whatever the test left running goes with its terminal; the pane's
        // shell first, which would otherwise write zelkor's status into the
        // world while it is being removed and leave it behind. The world
        // goes once none of them can write to it any more.
        const std::string text = Slurp(root_ / "shell.pid");
        // A missing or empty file gives 0 here. The check for a positive number below matters,
        // because kill with process 0 would signal the test's own process group.
        const pid_t shell = static_cast<pid_t>(std::atoi(text.c_str()));
        if (shell > 0) kill(shell, SIGKILL);
        for (pid_t pid : OurProcesses()) kill(pid, SIGKILL);
        tmux_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The shell is awaited first, and the second wait has five seconds of its own, so a
        // teardown can take about ten seconds before it reports a failure.
        if ((shell > 0 && !zk::testing::AwaitGone(shell, deadline)) || !OurProcessesLeftAfter(5s).empty()) {
            ADD_FAILURE() << "processes of the test still running at its end";
        }
    }
    World::TearDown();
}

std::string ZelkorTerminal::Tmux(const std::string& arguments) const {
    return tmux_ ? tmux_->Command(arguments) : std::string();
}

// Writes run.sh and starts it in a new tmux session. The order of the script's lines is a contract
// with ExitStatus, TearDown and OurProcesses, which read the files it leaves in the root folder.
// The text in before runs ahead of the program in the same shell, so it may also replace that
// shell with exec.
void ZelkorTerminal::Start(const std::map<std::string, std::string>& env, const std::string& before) {
    std::ostringstream script;
    script << "#!/bin/sh\n";
    std::map<std::string, std::string> all = {
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"TZ", "UTC"},
        {"TERM", "xterm-256color"},
        // The screen as a UTF-8 terminal shows it, whatever the machine's locale.
        {"LC_ALL", "C.UTF-8"},
    };
    // The caller's values win over the defaults, so a test can set LC_ALL to C. XDG_RUNTIME_DIR
    // should keep its default, since OurProcesses recognises the test's processes by that exact
    // value.
    for (const auto& [name, value] : env) all[name] = value;
    for (const auto& [name, value] : all) script << "export " << name << "=" << ShellQuote(value) << "\n";
    script << "unset ZK_DOS_SESSION NO_COLOR COLORTERM\n";
    script << "cd " << ShellQuote(root_.string()) << "\n";
    // Written ahead of the before text. If that text runs the script a second time under another
    // program, the inner shell overwrites the file, and its id is the one that counts.
    script << "echo $$ > shell.pid\n";
    if (!before.empty()) script << before << "\n";
    script << ShellQuote(ZK_BIN_DIR "/zelkor");
    for (const std::string& word : zelkor_arguments_) script << " " << ShellQuote(word);
    script << " 2> zelkor.err\n";
    // The rename makes the file appear complete, so a reader polling for it can't catch it empty
    // or half written.
    script << "echo $? > status.tmp && mv status.tmp status\n";
    // This file comes last on purpose: once it exists, status exists too, and ExitStatus waits for
    // this one alone.
    script << "stty -a > stty.tmp 2>&1; mv stty.tmp stty\n";
    // Keeps the pane and its last screen alive after the program has ended. With exec the sleep
    // takes over the shell's process id, so shell.pid still names it.
    script << "exec sleep 600\n";
    const fs::path file = root_ / "run.sh";
    std::ofstream(file) << script.str();
    fs::permissions(file, fs::perms::owner_all);
    tmux_.emplace("zk-e2e");
    tmux_->Start(file.string());
    started_ = true;
}

void ZelkorTerminal::StartReady(const std::map<std::string, std::string>& env) {
    Start(env);
    ASSERT_TRUE(WaitReady()) << Screen();
}

std::string ZelkorTerminal::Screen() const { return tmux_ ? tmux_->Screen() : std::string(); }
std::string ZelkorTerminal::ScreenWithColours() const { return tmux_ ? tmux_->ScreenWithColours() : std::string(); }
std::string ZelkorTerminal::Row(int row) const { return tmux_ ? tmux_->Row(row) : std::string(); }

std::optional<std::size_t> ZelkorTerminal::WaitForAny(const std::vector<std::string>& texts,
                                                      std::chrono::milliseconds timeout) const {
    if (!tmux_) return std::nullopt;
    return tmux_->WaitForAny(texts, timeout);
}

bool ZelkorTerminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForAny({text}, timeout).has_value();
}

bool ZelkorTerminal::WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout) const {
    return tmux_ && tmux_->WaitForRow(row, text, timeout);
}

bool ZelkorTerminal::WaitGone(const std::string& text, std::chrono::milliseconds timeout) const {
    return tmux_ && tmux_->WaitGone(text, timeout);
}

// Tests for the idle screen, not for a change: an idle screen that a key has not yet altered
// passes at once. Wait for the command's own prompt or output first. The screen is looked at
// before the clock, so even a zero timeout gets one look.
bool ZelkorTerminal::WaitRedrawn(std::chrono::milliseconds timeout) const {
    // The key legend stands in the message area only in the idle state;
    // every command clears it for its prompts or clears the whole screen.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string screen = Screen();
        if (screen.find(" R E A D Y ") != std::string::npos &&
            screen.find("Select a function from the list below...") != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(40ms);
    }
}

// Like WaitRedrawn, but answers one key wait on the way and reports through waited, which may be
// null, whether it met one. A second key wait is not answered and runs into the timeout.
bool ZelkorTerminal::WaitRedrawnPastFailure(std::chrono::milliseconds timeout, bool* waited) const {
    if (waited != nullptr) *waited = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string screen = Screen();
        if (screen.find(" R E A D Y ") != std::string::npos &&
            screen.find("Select a function from the list below...") != std::string::npos) {
            return true;
        }
        if (screen.find("Press any key to continue...") != std::string::npos) {
            if (waited != nullptr) *waited = true;
            Keys("Space");
            // The rest of the time is passed on, but at least one second: with 200 ms left the
            // redraw still gets 1 s, with 3 s left it gets 3 s.
            return WaitRedrawn(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1s))));
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(40ms);
    }
}

void ZelkorTerminal::Keys(const std::string& names) const {
    if (tmux_) tmux_->Keys(names);
    // An ESC and the key after it, read together or within a millisecond,
    // are one Alt key, as a terminal's Meta sends them. A lone ESC is
    // therefore left to be read on its own, and for the program's ESC
    // delay to pass, before the next key goes.
    if (names.find("Escape") != std::string::npos) AwaitKeysRead();
}

// Opens the terminal that is the program's standard input and polls how many typed bytes still
// wait there unread. Returns quietly if the program isn't running or its input can't be opened.
void ZelkorTerminal::AwaitKeysRead() const {
    const std::optional<pid_t> pid = ZelkorPid();
    if (!pid) return;
    // O_NOCTTY keeps the test process from taking this terminal as its controlling one.
    const int tty = open(("/proc/" + std::to_string(*pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (tty < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A failing ioctl ends the loop as well, as when the terminal has gone because the program
    // quit.
    for (int pending = 0; ioctl(tty, FIONREAD, &pending) == 0 && pending > 0;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << pending << " bytes typed were not read within 10 s";
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    close(tty);
    std::this_thread::sleep_for(60ms);  // the ESC delay (25 ms) and a margin
}
void ZelkorTerminal::Type(const std::string& text) const {
    if (tmux_) tmux_->Type(text);
}
void ZelkorTerminal::Line(const std::string& text) const {
    // An empty text sends Enter alone, which accepts whatever a prompt offers.
    if (!text.empty()) Type(text);
    Keys("Enter");
}

void ZelkorTerminal::FunctionKey(int n) const {
    // If tmux does report something, the digit is typed in place of the key; the remainder turns
    // 10 into 0 and leaves 9 as 9.
    const std::string out = Tmux("send-keys F" + std::to_string(n));
    // An unknown key name is the only thing send-keys says anything about.
    if (!out.empty()) Type(std::to_string(n % 10));
}

void ZelkorTerminal::Command(int n) const {
    // Takes the focus from the source pane to the main window, where the function key is to act.
    Keys("Tab");
    FunctionKey(n);
}

// On false the confirmation was not sent and the prompt may still be open. On true the y has been
// sent but perhaps not yet handled, so wait for the next prompt or redraw.
bool ZelkorTerminal::Enter(const std::string& text) const {
    Line(text);
    if (!WaitFor("CORRECT ?", 10s)) return false;
    Keys("y");
    return true;
}

void ZelkorTerminal::SetPaths(const std::string& source, const std::string& target) {
    // The menu is opened afresh for each path, and the idle screen is awaited in between so that
    // the second Command isn't typed into the first dialogue. A failed assertion leaves this
    // method alone; the calling test goes on unless it checks for a fatal failure.
    for (const auto& [letter, path] : {std::pair{"b", source}, std::pair{"c", target}}) {
        Command(2);
        ASSERT_TRUE(WaitFor("<< SET DEFAULTS MENU >>")) << Screen();
        Keys(letter);
        ASSERT_TRUE(WaitFor("Drive & Path: (48 char. max.)")) << Screen();
        ASSERT_TRUE(Enter(path)) << Screen();
        ASSERT_TRUE(WaitRedrawn()) << Screen();
    }
}

std::optional<int> ZelkorTerminal::ExitStatus(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(root_ / "stty")) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(40ms);
    }
    // This is the shell's view of the status: a program killed by a signal shows as 128 plus its
    // number, so signal 11 gives 139.
    return std::stoi(Slurp(root_ / "status"));
}

// An empty result means either that the exit question didn't appear or that the program didn't end
// in time.
std::optional<int> ZelkorTerminal::Quit() {
    Keys("Escape");
    if (!WaitFor("Exit ZEL-KOR ?")) return std::nullopt;
    Keys("y");
    return ExitStatus();
}

// Meaningful once ExitStatus or Quit has returned a value; before that the file may not exist.
std::string ZelkorTerminal::SttyAfter() const { return Slurp(root_ / "stty"); }

bool ZelkorTerminal::AlternateScreenOn() const { return tmux_ && tmux_->AlternateScreenOn(); }

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads to the end of the stream instead of asking for a size, as files in /proc report a size of
// 0. One that can't be opened gives an empty string.
std::string ReadProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<pid_t> ZelkorTerminal::ZelkorPid(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The exe links in /proc hold resolved paths, so the expected path must be resolved as well or
    // a symlinked build folder would not match. This throws if the program hasn't been built.
    const fs::path zelkor = fs::canonical(ZK_BIN_DIR "/zelkor");
    for (;;) {
        for (pid_t pid : OurProcesses()) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == zelkor) return pid;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(40ms);
    }
}

// An empty result means they have all ended; otherwise it holds those still running at the
// deadline. A zero timeout makes it a single look.
std::vector<pid_t> ZelkorTerminal::OurProcessesLeftAfter(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<pid_t> left = OurProcesses();
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        // Until the first of them has ended (or the deadline); then a fresh look, which
        // also sees what they started meanwhile.
        zk::testing::AwaitGone(left.front(), deadline);
    }
}

// Scans /proc for processes whose environment carries this test's runtime folder, which keeps
// tests running side by side from finding, and killing, each other's.
std::vector<pid_t> ZelkorTerminal::OurProcesses() const {
    std::vector<pid_t> found;
    const std::string marker = "XDG_RUNTIME_DIR=" + (root_ / "runtime").string();
    const fs::path bin = fs::weakly_canonical(ZK_BIN_DIR);
    const fs::path libexec = fs::weakly_canonical(Libexec());
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        // Names that aren't numbers, such as self or cpuinfo, become 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        std::error_code ec;
        const fs::path exe = fs::read_symlink(base + "/exe", ec);
        // Fails for processes that have just ended, kernel threads and those of other users.
        if (ec) continue;
        const std::string dir = exe.parent_path().string();
        // Our own programs, or a host program one of them started.
        const bool ours = dir == bin.string() || dir == libexec.string();
        std::string env = ReadProcFile(base + "/environ");
        // The entries are separated by zero bytes. As lines, the marker can be matched with its
        // end, so a folder runtime2 doesn't pass for runtime.
        std::replace(env.begin(), env.end(), '\0', '\n');
        if (env.find(marker + "\n") == std::string::npos) continue;
        // Host programs under our environment (a stand-in archiver, sleep)
        // count too, except the pane's own shell and its closing sleep.
        const std::string stat = ReadProcFile(base + "/stat");
        if (!ours) {
            const std::string shell = Slurp(root_ / "shell.pid");
            // The file ends with a newline from echo, which is cut off before comparing. The
            // closing sleep is covered too, since it kept the shell's id.
            if (!shell.empty() && std::to_string(pid) == shell.substr(0, shell.find('\n'))) continue;
            if (exe.filename() == "tmux") continue;
            if (exe.filename().string().find("tests") != std::string::npos) continue;
        }
        found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The failure is recorded without ending the test, so the caller must stop on false.
bool ZelkorTerminal::CommandAnswers(int n, const std::string& prompt) {
    Command(n);
    // Every command is built: one that does not answer has failed, and
    // a skip would hide it (as it would a slow machine's late prompt).
    if (WaitFor(prompt)) return true;
    ADD_FAILURE() << "F" << n << " did not show \"" << prompt << "\"; the screen:\n" << Screen();
    return false;
}

// Lists paths relative to root, folders marked by a trailing slash: SUB holding A.TXT gives SUB/
// and SUB/A.TXT. Sorted, because the order of a directory walk is unspecified. A missing root
// gives an empty list.
std::vector<std::string> ListTree(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns an empty string when the trees match, otherwise a text for the failure message. Names
// are compared first, so the loop over contents can count on each name being in both trees; it
// stops at the first file that differs.
std::string CompareTrees(const fs::path& expected, const fs::path& actual) {
    const std::vector<std::string> want = ListTree(expected), got = ListTree(actual);
    if (want != got) {
        std::string text = "expected:";
        for (const auto& n : want) text += " " + n;
        text += "\nfound:";
        for (const auto& n : got) text += " " + n;
        return text;
    }
    for (const std::string& name : want) {
        if (name.ends_with("/")) continue;
        if (ReadFile(expected / name) != ReadFile(actual / name)) {
            return name + " differs";
        }
    }
    return {};
}

}  // namespace zk::e2e
