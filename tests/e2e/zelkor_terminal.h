#pragma once
// The built zelkor in a real terminal (tests/support/tmux.h): its own tmux server at 80x25,
// TERM=xterm-256color, a private home (HOME and the XDG folders inside a
// temporary folder kept when the test fails), the keys a user presses and
// the screen tmux shows. Every wait polls the screen up to a deadline.
//
// The pane runs a small shell script: it notes the shell's pid, runs
// zelkor in the foreground, then writes zelkor's exit status and `stty -a`
// of the same terminal, so a test sees what the user's shell would find.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/drives/test_world.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zk::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a host command line and gives its standard output.
using zk::testing::Output;
// Quotes a word for /bin/sh.
using zk::testing::ShellQuote;
// Runs argv (no shell) with the test's environment, gives the exit status
// (128 + signal when one ended it) and what it wrote to stdout and stderr;
// past `timeout` the test fails and the program's process group is killed.
using zk::testing::Ran;
Ran RunProgram(const std::vector<std::string>& argv, const fs::path& cwd = {}, std::chrono::milliseconds timeout = 60s);

// The same on a terminal of its own (a pseudo-terminal, 80 columns):
// standard output and standard error both arrive in `out`, as the user
// sees them.
Ran RunOnTerminal(const std::vector<std::string>& argv, const fs::path& cwd = {},
                  std::chrono::milliseconds timeout = 60s);

// libexec/zelkor of the build: the interpreter and the archivers.
fs::path ZelkorTerminalLibexec();

class ZelkorTerminal : public dos::testing::World {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host folders of the two drives made on first use.
    fs::path DriveC() const { return root_ / "data" / "zelkor" / "drive_c"; }
    fs::path DriveD() const { return root_ / "home"; }
    fs::path HomeDir() const { return DriveC() / "ZELKOR"; }
    fs::path DriveLink(char letter) const {
        return root_ / "config" / "zelkor" / "drives" / (std::string(1, letter) + ":");
    }
    // Where the build put the interpreter and the archivers.
    static fs::path Libexec();

    // Starts zelkor in a fresh terminal. `env` adds entries to its
    // environment; `before` is a shell line run first (e.g. a ulimit).
    void Start(const std::map<std::string, std::string>& env = {}, const std::string& before = "");
    // Start, then wait for the idle state.
    void StartReady(const std::map<std::string, std::string>& env = {});

    std::string Tmux(const std::string& arguments) const;
    std::string Screen() const;             // characters
    std::string ScreenWithColours() const;  // with SGR sequences (capture-pane -e)
    std::string Row(int row) const;         // 1-25

    // Polls until the screen holds `text` (or, for WaitGone, no longer does).
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    bool WaitGone(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    // Waits for whichever of the texts comes first; its index, or nothing.
    std::optional<std::size_t> WaitForAny(const std::vector<std::string>& texts,
                                          std::chrono::milliseconds timeout = 20s) const;
    // Polls until row `row` (1-25) holds `text`.
    bool WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    bool WaitReady(std::chrono::milliseconds timeout = 20s) const { return WaitFor(" R E A D Y ", timeout); }
    // The idle state with its key legend (after a command's prompts).
    bool WaitRedrawn(std::chrono::milliseconds timeout = 30s) const;
    // The same after a command that may fail: an archiver's failure waits
    // for a key ("Press any key to continue..."), which is pressed; `waited`
    // tells whether it came.
    bool WaitRedrawnPastFailure(std::chrono::milliseconds timeout = 60s, bool* waited = nullptr) const;

    // tmux key names ("F3", "Tab", "Escape", "Enter", "Space", "Up") ...
    void Keys(const std::string& names) const;
    // Waits until the program has read what was typed, and its ESC delay.
    void AwaitKeysRead() const;
    // ... and literal text.
    void Type(const std::string& text) const;
    // Text, then Enter.
    void Line(const std::string& text) const;
    // Function key n (1-10) from the main window. tmux sends it as the
    // terminal would; the digit key is the fallback the program also takes.
    void FunctionKey(int n) const;
    // From the idle state (focus on a pane) to the main window, then key n.
    void Command(int n) const;

    // Answers an entry field and its "CORRECT ?" with "y".
    bool Enter(const std::string& text) const;

    // Sets the source or the target path with F2 (a DOS path, e.g. D:\IN).
    void SetPaths(const std::string& source, const std::string& target);

    // ESC, "y": waits for zelkor to end; its exit status, or nothing.
    std::optional<int> Quit();
    // zelkor's exit status once it has ended (waits up to `timeout`).
    std::optional<int> ExitStatus(std::chrono::milliseconds timeout = 20s) const;
    // `stty -a` of the terminal after zelkor ended.
    std::string SttyAfter() const;
    bool AlternateScreenOn() const;

    // zelkor's pid (the pane's shell execs nothing: zelkor is its child).
    std::optional<pid_t> ZelkorPid(std::chrono::milliseconds timeout = 10s) const;
    // Processes started from this test's programs: zelkor, the interpreter
    // and the archivers whose environment is this test's.
    std::vector<pid_t> OurProcesses() const;
    // Those still there once `timeout` has passed or as soon as none is
    // left (what is left is killed at TearDown).
    std::vector<pid_t> OurProcessesLeftAfter(std::chrono::milliseconds timeout = 2s) const;

    // Presses command key n and waits for its prompt; a prompt that does
    // not come fails the test (every command has been built).
    bool CommandAnswers(int n, const std::string& prompt);

    std::optional<zk::testing::Tmux> tmux_;  // a fresh terminal at each Start
    bool started_ = false;
    // Words after zelkor on its command line, each quoted (Start).
    std::vector<std::string> zelkor_arguments_;
};

// Byte-exact comparison of two folders' regular files (relative names and
// contents); gives a description of the first difference, empty if equal.
std::string CompareTrees(const fs::path& expected, const fs::path& actual);
// Files of a folder tree, relative paths, sorted.
std::vector<std::string> ListTree(const fs::path& root);

}  // namespace zk::e2e
