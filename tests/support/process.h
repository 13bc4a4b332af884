#pragma once
// Processes a test starts, every one with a deadline: each runs in its own
// session (no terminal it could wait on), reads /dev/null unless the test
// gives it input, and when the deadline passes the test fails with what the
// process wrote and its whole process group is killed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zk::testing {

using namespace std::chrono_literals;

struct Ran {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    bool timed_out = false;
};

struct RunOptions {
    std::filesystem::path cwd = {};
    std::optional<std::string> input = {};  // standard input; /dev/null without
    std::chrono::milliseconds timeout = 60s;
    std::vector<std::string> env = {};  // NAME=VALUE added to the test's own
};

// Runs argv (searched in PATH when argv[0] has no slash), no shell.
Ran Run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs argv on a pseudo terminal of its own, 80x25, as its controlling
// terminal (a session of its own); `out` is what it wrote there. `input`
// is not used: nothing is typed.
Ran RunOnTerminal(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs a shell line of the test's own making with /bin/sh.
Ran Sh(const std::string& line, const RunOptions& options = {});
// Standard output of a shell line (its stderr goes to the test's).
std::string Output(const std::string& line, std::chrono::milliseconds timeout = 60s);
// Whether the host has a program of that name.
bool HaveTool(const std::string& name);
// Quotes a word for /bin/sh.
std::string ShellQuote(std::string_view word);

// A child of this process the test forked or spawned itself. Waits end at
// the deadline: the test fails, naming `what`, and the child's process
// group and the child are killed and reaped. The wait status, or nothing.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout, std::string_view what);
// fork(), the child in a session of its own (so its group can be killed
// whole, grandchildren included).
pid_t ForkOwnSession();
// Kills the group and the process and reaps it (a child left behind by a
// failed assertion).
void KillAndReap(pid_t pid);
// Waits, up to `deadline`, until a process that need not be this one's
// child (a terminal's shell, what it started) has ended; a zombie has. True
// once it has, false at the deadline: the caller fails the test.
bool AwaitGone(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The start time of a process as /proc/<pid>/stat gives it (field 22, in
// clock ticks since boot), or empty when it cannot be read.
std::string ProcessStartTime(pid_t pid);
// A process that has been started, killed and reaped: its pid and start
// time name a temporary whose owner is gone for certain.
struct GoneProcess {
    pid_t pid = -1;
    std::string start;
};
GoneProcess StartAndEndAProcess();

// Exit status as Ran has it (128 + signal).
int StatusOf(int wait_status);

// A bound on code of the program's own that waits for a child as long as
// it runs (RunCommand): unless the object goes first, `expire` runs after
// `timeout` on a thread of its own, all signals blocked there, to end the
// wait (kill the child); when the object goes, the test fails with
// `describe()`.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::function<std::string()> describe, std::function<void()> expire);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool expired() const { return expired_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool expired_ = false;
    std::chrono::milliseconds timeout_;
    std::function<std::string()> describe_;
    std::thread thread_;
};

}  // namespace zk::testing
