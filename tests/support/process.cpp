/*
 * Runs child programs for the tests under a time limit and gathers their output and exit status.
 * Run and RunOnTerminal start a child as leader of its own session, read what it writes until its
 * pipes or terminal close or the deadline comes, then hand over to Finish, which takes the status
 * through WaitExit or kills the whole group through KillAndReap. The waits share one pattern: look
 * without blocking, check the deadline, then let AwaitEnd sleep, so AwaitEnd may return early
 * without harm. A timeout is recorded as a gtest failure, not thrown, so callers still get a
 * result.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace zk::testing {

namespace {

// The command line as failure messages show it, ready to paste into a shell: {"ls", "a b"} gives
// 'ls' 'a b'.
std::string Describe(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) text += (text.empty() ? "" : " ") + ShellQuote(word);
    return text;
}

// The test's environment with `extra` replacing or adding entries.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        // Compares whole names up to the '=', so an extra "PATH=/x" drops the inherited
        // "PATH=/bin" but leaves "PATHEXT=..." alone. Dropping the old entry matters: with two
        // entries of one name, which of them the child sees would depend on how it looks them up.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return std::string_view(e).substr(0, e.find('=')) == name;
        });
        if (!replaced) all.emplace_back(text);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// The null-ended array that exec wants. The pointers lead into the strings of `words` themselves,
// so `words` must outlive the array and stay unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// Turns a waitpid status into the number a shell would report: exit(3) gives 3, death by SIGKILL
// (9) gives 128 + 9 = 137. The waits here do not ask for stopped children, so -1 is not expected
// from them.
int StatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

namespace {

// Waits until the child `pid` has ended or `deadline` has come, whichever
// is first, without taking its status: on its pidfd, which polls readable
// when the child ends; where the kernel has no pidfd, by looking every few
// milliseconds.
void AwaitEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // Probed once, on our own pid, which surely exists: a failure then speaks of the kernel and
    // not of a process that has gone.
    static const bool have_pidfd = [] {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
        if (fd >= 0) close(fd);
        return fd >= 0;
    }();
    // Rounded up, so that 0.3 ms left becomes a wait of 1 ms. Rounded down it would be 0, and the
    // callers would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const int fd = have_pidfd ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    // Also reached when `pid` has already gone and no pidfd can be opened for it; the short sleep
    // returns to the caller, whose own check then finds the end.
    if (fd < 0) {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        return;
    }
    pollfd ended{fd, POLLIN, 0};
    // poll takes an int, so a far deadline is cut to 2^30 ms, about twelve days; the caller's loop
    // would simply wait again.
    poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    close(fd);
}

// /proc/<pid>/stat, empty once the process is gone.
std::string ProcStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gone, or a zombie, which can do nothing more.
bool Ended(pid_t pid) {
    const std::string stat = ProcStat(pid);
    // The line reads like "42 (name) S 1 ...". The name may itself hold spaces and brackets, so
    // the last ')' is the one that closes it, and the state letter stands two characters further
    // on. An empty or cut-off line counts as ended.
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z';
}

}  // namespace

// Works through /proc and not waitpid, so `pid` need not be our child, and a child's status stays
// there for whoever reaps it.
bool AwaitGone(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        AwaitEnd(pid, deadline);
    }
    return true;
}

void KillAndReap(pid_t pid) {
    // Zero or a negative number would aim the signals elsewhere: kill(0) reaches our own process
    // group, and -1 would become a signal to process 1.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    // The group may not exist yet when the child has been forked but has not reached its setsid,
    // so the child is also signalled by its own pid.
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, but a process stuck in the kernel (a hung
    // file system) takes it only when it comes out: the wait has a bound
    // too, and the test fails saying so.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // An error other than EINTR means there is no such child to wait for, for instance because
        // it was reaped before, so nothing is left to do.
        if (got == pid || (got < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "process " << pid << " did not end within 10 s of SIGKILL";
            return;
        }
        AwaitEnd(pid, deadline);
    }
}

// Gives the raw wait status, to be read with StatusOf, or nothing after a failure has been
// recorded. The child is looked at before the clock, so one that has ended by the deadline still
// counts as ended in time.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout, std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // What it left behind is the test's to see, not ours to clear.
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << what << ": no such child (" << std::strerror(errno) << ")";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << what << " did not end within " << timeout.count() << " ms; its process group was killed";
            KillAndReap(pid);
            return std::nullopt;
        }
        AwaitEnd(pid, deadline);
    }
}

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<std::string()> describe,
                   std::function<void()> expire)
    : timeout_(timeout), describe_(std::move(describe)) {
    // The thread starts with every signal blocked, so that none meant for
    // the code under test lands here instead.
    sigset_t all, before;
    // A new thread inherits the mask of the thread that makes it, so the mask is filled before the
    // thread starts and put back right after. Blocking inside the thread would leave a gap at its
    // start.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this, timeout, expire = std::move(expire)] {
        std::unique_lock lock(mutex_);
        // The predicate covers a destructor that runs before this thread begins to wait:
        // `finished_` is already true and no notification is needed.
        if (done_.wait_for(lock, timeout, [this] { return finished_; })) return;
        expired_ = true;
        // `expire` may take long, and the destructor needs the mutex to set `finished_`, so it
        // runs unlocked. It runs on this thread, beside the code under test, and must be fit for
        // that.
        lock.unlock();
        expire();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_one();
    // After the join nothing else touches `expired_`, so it is read without the lock. The failure
    // and `describe_` thus come on the destroying thread, once `expire` has returned; what
    // `describe_` refers to must still be alive here.
    thread_.join();
    if (expired_) ADD_FAILURE() << "still waiting after " << timeout_.count() << " ms, and ended: " << describe_();
}

// Together with the pid this tells a process from a later one that was given the same number.
// Empty when the process is gone.
std::string ProcessStartTime(pid_t pid) {
    const std::string stat = ProcStat(pid);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The first word after the name is field 3, the state; twenty reads later `field` holds number
    // 22, the start time. A line that is too short leaves the stream failed, which gives the empty
    // string.
    for (int i = 3; i <= 22; ++i) fields >> field;
    return fields ? field : std::string();
}

GoneProcess StartAndEndAProcess() {
    GoneProcess gone;
    gone.pid = ForkOwnSession();
    if (gone.pid == 0) {
        for (;;) ::pause();
    }
    if (gone.pid < 0) return gone;
    // Read before the kill: once the child is reaped its /proc entry is gone.
    gone.start = ProcessStartTime(gone.pid);
    KillAndReap(gone.pid);
    return gone;
}

// Returns twice, as fork does: 0 in the child, which must not run on into the test's code. The new
// session makes the child a group leader, which lets KillAndReap reach its descendants through the
// group.
pid_t ForkOwnSession() {
    const pid_t pid = fork();
    if (pid == 0) setsid();
    return pid;
}

// The end of a run whose output is read: a child past the deadline (or
// one that closed its output and lives on) is killed with its group, and
// the test fails with what it showed.
Ran Finish(Ran ran, pid_t pid, const std::vector<std::string>& argv, const RunOptions& options,
           std::chrono::steady_clock::time_point deadline, const std::string& shown) {
    if (ran.timed_out) {
        KillAndReap(pid);
        ran.status = 128 + SIGKILL;
        ADD_FAILURE() << Describe(argv) << " did not end within " << options.timeout.count()
                      << " ms; its process group was killed.\n"
                      << shown;
        return ran;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The output may have closed just at the deadline, so the child gets at least 1 ms to end. On
    // a timeout WaitExit has already killed it and recorded the failure; only the result is filled
    // in here.
    const std::optional<int> status = WaitExit(pid, std::max(left, std::chrono::milliseconds(1)), Describe(argv));
    if (!status) {
        ran.timed_out = true;
        ran.status = 128 + SIGKILL;
        return ran;
    }
    ran.status = StatusOf(*status);
    return ran;
}

Ran Run(const std::vector<std::string>& argv, const RunOptions& options) {
    Ran ran;
    if (argv.empty()) return ran;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile, where a stray write
    // end would hold back the end of the output. The dup2 actions below give the child copies
    // without the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return ran;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return ran;
    }
    // Input from a file in memory: nothing to feed while reading the output.
    int in_fd = -1;
    if (options.input) {
        in_fd = memfd_create("zk-test-input", MFD_CLOEXEC);
        const std::string& input = *options.input;
        for (std::size_t done = 0; in_fd >= 0 && done < input.size();) {
            const ssize_t n = write(in_fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // The child's descriptor shares this file offset, which the writes left at the end;
        // without the seek it would read nothing.
        if (in_fd >= 0) lseek(in_fd, 0, SEEK_SET);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no signal blocked and each at its default action. A blocked mask and
    // ignored signals survive exec, so the test's own settings would otherwise change how the
    // program behaves.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    std::vector<std::string> words = argv;
    std::vector<std::string> env = Environment(options.env);
    std::vector<char*> args = Pointers(words), envp = Pointers(env);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself and does not report through errno. A working
    // folder that cannot be entered is reported this way too, and ends as status 127 below.
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copies of the write ends must go, or the reads below would not see the end of the output
    // even after the child had closed its own.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_fd >= 0) close(in_fd);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        ran.status = 127;
        ran.err = argv[0] + ": " + std::strerror(spawned);
        return ran;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    // Until both pipes are closed: a child that ends and leaves a process
    // holding them is not done either.
    while (open_fds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ran.timed_out = true;
            break;
        }
        // Both pipes are watched together: reading one to its end first could hang, with the child
        // blocked on the other once that was full. A timeout or an interrupted poll goes back to
        // the deadline check.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(p.fd);
                // poll skips a negative descriptor, so the closed pipe keeps its place in the
                // array and the other is still told apart by position.
                p.fd = -1;
                --open_fds;
            } else {
                (&p == &fds[0] ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    // Built before `ran` is moved from, since the move may leave its strings empty.
    const std::string shown = "stdout:\n" + ran.out + "\nstderr:\n" + ran.err;
    return Finish(std::move(ran), pid, argv, options, deadline, shown);
}

Ran RunOnTerminal(const std::vector<std::string>& argv, const RunOptions& options) {
    Ran ran;
    if (argv.empty()) return ran;
    // All that needs memory is made before the fork. In the child another thread's heap lock could
    // stay held for ever, so it goes straight to chdir and exec, and leaves with _exit so as not
    // to flush the test's buffers a second time.
    std::vector<std::string> words = argv;
    std::vector<std::string> env = Environment(options.env);
    std::vector<char*> args = Pointers(words), envp = Pointers(env);
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ran.err = std::string("forkpty: ") + std::strerror(errno);
        return ran;
    }
    if (pid == 0) {
        // forkpty made the child the leader of its own session and group.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ran.timed_out = true;
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[8192];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: every process has closed the terminal
        ran.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    const std::string shown = "its terminal:\n" + ran.out;
    return Finish(std::move(ran), pid, argv, options, deadline, shown);
}

Ran Sh(const std::string& line, const RunOptions& options) { return Run({"/bin/sh", "-c", line}, options); }

// The exit status is dropped; a caller that needs it uses Sh. What the command wrote to standard
// error is passed on to the test's own, so its complaints still show in the log.
std::string Output(const std::string& line, std::chrono::milliseconds timeout) {
    RunOptions options;
    options.timeout = timeout;
    Ran ran = Sh(line, options);
    if (!ran.err.empty()) std::fwrite(ran.err.data(), 1, ran.err.size(), stderr);
    return ran.out;
}

// Asks the shell, so a builtin counts as present as well as a program on the PATH.
bool HaveTool(const std::string& name) {
    return Sh("command -v " + ShellQuote(name) + " >/dev/null 2>&1", {.timeout = 10s}).status == 0;
}

std::string ShellQuote(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'. An empty word gives '', which
            // the shell still counts as a word.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace zk::testing
