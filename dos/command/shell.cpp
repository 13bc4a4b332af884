#include "dos/command/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "dos/command/find_program.h"
#include "dos/command/messages.h"
#include "dos/command/tty_input.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/failure.h"
#include "dos/drives/programs.h"

namespace command {

namespace {

void SayError(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An open descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// NUL and CON are devices, not files, in every folder.
std::optional<std::string> DeviceFor(std::string_view name) {
    std::string_view bare = name;
    if (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
    if (EqualsNoCase(bare, "NUL")) return std::string("/dev/null");
    if (EqualsNoCase(bare, "CON")) return std::string("/dev/tty");
    return std::nullopt;
}

// The redirection files of a stage, opened before anything runs: a file
// that cannot be opened stops the stage with a message.
struct Redirections {
    Fd input;
    Fd output;
    bool ok = true;
};

Redirections OpenRedirections(const Stage& stage, Shell& shell) {
    Redirections result;
    try {
        if (!stage.input.empty()) {
            std::string host;
            if (auto device = DeviceFor(stage.input)) {
                host = *device;
            } else {
                dos::ResolvedPath file = dos::Resolve(stage.input, shell.session(), shell.drives());
                if (!file.exists) throw dos::Failure(dos::FailureCode::FileNotFound, "open " + file.dos);
                host = file.host.string();
            }
            int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) dos::ThrowErrno(errno, "open " + stage.input);
            result.input.reset(fd);
        }
        if (!stage.output.empty()) {
            std::string host;
            if (auto device = DeviceFor(stage.output)) {
                host = *device;
            } else {
                host = dos::Resolve(stage.output, shell.session(), shell.drives()).host.string();
            }
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (stage.append ? O_APPEND : O_TRUNC);
            int fd = open(host.c_str(), flags, 0666);
            if (fd < 0) dos::ThrowErrno(errno, "create " + stage.output);
            result.output.reset(fd);
        }
    } catch (const dos::Failure& failure) {
        SayError(FailureText(failure.code()));
        result.ok = false;
    }
    return result;
}

// What a stage will run, worked out before any process starts.
struct Plan {
    CommandLine command;
    bool builtin = false;
    std::filesystem::path program;  // when not builtin; empty: not found
    std::vector<std::string> argv;
};

std::optional<std::filesystem::path> FindProgram(const CommandLine& command, Shell& shell) {
    const std::string& name = command.program;
    if (name.empty()) return std::nullopt;
    // An explicit host path.
    if (name.find('/') != std::string::npos) {
        std::filesystem::path path = name;
        if (path.is_relative()) path = shell.HostWorkingDirectory() / path;
        if (IsExecutableFile(path)) return path;
        return std::nullopt;
    }
    // A DOS path: "C:\TOOLS\RUN", "\BIN\X".
    if (name.find('\\') != std::string::npos || (name.size() > 2 && name[1] == ':')) {
        try {
            dos::ResolvedPath path = dos::Resolve(name, shell.session(), shell.drives());
            if (path.exists && IsExecutableFile(path.host)) return path.host;
        } catch (const dos::Failure&) {}
        return std::nullopt;
    }
    if (auto bundled = FindBundledProgram(name)) return bundled;
    const char* path_value = std::getenv("PATH");
    return SearchHostPath(name, path_value ? path_value : "");
}

Plan MakePlan(const Stage& stage, Shell& shell) {
    Plan plan;
    plan.command = ParseCommand(stage.text);
    plan.builtin = IsBuiltin(plan.command);
    if (!plan.builtin && !plan.command.program.empty()) {
        if (auto program = FindProgram(plan.command, shell)) {
            plan.program = *program;
            // A bundled archiver learns its personality from the name it is
            // started as, so it gets the link's own path.
            bool bundled = plan.command.program.find_first_of("/\\") == std::string::npos &&
                           program->parent_path() == dos::LibexecDir();
            plan.argv.push_back(bundled ? program->string() : plan.command.program);
            for (const std::string& arg : plan.command.program_args) plan.argv.push_back(arg);
        }
    }
    return plan;
}

int StatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

// While children run, Ctrl-C and Ctrl-\ are theirs; the interpreter waits
// and reports how they ended.
class IgnoreInterrupts {
public:
    IgnoreInterrupts() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int_);
        sigaction(SIGQUIT, &ignore, &saved_quit_);
    }
    ~IgnoreInterrupts() {
        sigaction(SIGINT, &saved_int_, nullptr);
        sigaction(SIGQUIT, &saved_quit_, nullptr);
    }

private:
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
};

// Where a program starts and what its child says when it cannot, made
// before fork: the child may only write what is ready.
struct ChildStart {
    std::string cwd;
    std::string not_entered;
    std::string not_found;
};

ChildStart StartIn(std::string cwd) {
    ChildStart start{std::move(cwd), {}, std::string(Text(Message::BadCommand)) + "\n"};
    start.not_entered = "command: cannot enter " + start.cwd + "\n";
    return start;
}

void WriteText(const std::string& text) {
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

// In the child, after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecInChild(const Plan& plan, const ChildStart& start, int in_fd, int out_fd, char* const* argv) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (in_fd >= 0 && in_fd != 0) dup2(in_fd, 0);
    if (out_fd >= 0 && out_fd != 1) dup2(out_fd, 1);
    if (chdir(start.cwd.c_str()) != 0) {
        WriteText(start.not_entered);
        _exit(1);
    }
    execv(plan.program.c_str(), argv);
    WriteText(start.not_found);
    _exit(127);
}

}  // namespace

Shell::Shell() = default;

Shell::Shell(dos::DriveMap drives, dos::Session session)
    : world_(std::make_unique<Loaded>(std::move(drives), std::move(session))) {}

Shell::Loaded& Shell::World() const {
    if (!world_) {
        try {
            dos::DriveMap drives = dos::DriveMap::Open();
            dos::Session session = dos::Session::Load(drives);
            world_ = std::make_unique<Loaded>(std::move(drives), std::move(session));
        } catch (const dos::Failure& failure) {
            throw WorldUnavailable(failure.what());
        }
    }
    return *world_;
}

std::string Shell::Prompt() const {
    const dos::Session& session = World().session;
    char letter = session.current_drive();
    return std::string{letter, ':'} + session.current_dir(letter) + '>';
}

std::filesystem::path Shell::HostWorkingDirectory() const {
    const Loaded& world = World();
    char letter = world.session.current_drive();
    try {
        // The drive alone names its current directory, kept by its host
        // names where the session has them: the aliases of a busy folder
        // may name another one by now.
        return dos::Resolve(std::string{letter, ':'}, world.session, world.drives).host;
    } catch (const dos::Failure& failure) {
        // A current directory removed behind our back: its drive's root.
        if (failure.code() != dos::FailureCode::PathNotFound) throw;
        return world.drives.Root(letter);
    }
}

int Shell::RunLine(std::string_view line) {
    Pipeline pipeline = ParsePipeline(line);
    if (pipeline.stages.empty()) return last_status_;
    if (pipeline.syntax_error) {
        SayError(Text(Message::SyntaxError));
        return last_status_ = 1;
    }
    last_status_ = pipeline.stages.size() == 1 ? RunSingleStage(pipeline.stages.front()) : RunPipeline(pipeline);
    return last_status_;
}

// One command: an internal one runs in this process (so CD, SET and drive
// changes last), a program in a child.
int Shell::RunSingleStage(const Stage& stage) {
    Redirections redirections = OpenRedirections(stage, *this);
    if (!redirections.ok) return 1;
    if (stage.text.empty()) return 0;  // "> FILE" alone makes the file

    Plan plan = MakePlan(stage, *this);
    if (plan.builtin) {
        std::fflush(stdout);
        std::FILE* in = stdin;
        std::FILE* out = stdout;
        if (redirections.input.get() >= 0) in = fdopen(redirections.input.release(), "r");
        if (redirections.output.get() >= 0) out = fdopen(redirections.output.release(), "w");
        if (!in || !out) {
            SayError(FailureText(dos::FailureCode::TooManyFiles));
            if (in && in != stdin) std::fclose(in);
            if (out && out != stdout) std::fclose(out);
            return 1;
        }
        Io io{in, out, stderr};
        int status = 1;
        RunBuiltin(*this, io, plan.command, status);
        if (in != stdin) std::fclose(in);
        if (out != stdout && std::fclose(out) != 0) {
            SayError(FailureText(dos::FailureFromErrno(errno)));
            status = 1;
        }
        return status;
    }
    if (plan.program.empty()) {
        SayError(Text(Message::BadCommand));
        return 1;
    }

    ChildStart start;
    try {
        start = StartIn(HostWorkingDirectory().string());
    } catch (const dos::Failure& failure) {
        SayError(FailureText(failure.code()));
        return 1;
    }
    std::vector<char*> argv;
    for (std::string& arg : plan.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);

    IgnoreInterrupts ignore;
    TerminalForProgram for_program;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        SayError(FailureText(dos::FailureFromErrno(errno)));
        return 1;
    }
    if (child == 0) {
        ExecInChild(plan, start, redirections.input.get(), redirections.output.get(), argv.data());
    }
    redirections.input.reset();
    redirections.output.reset();
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {}
    // A nested interpreter may have changed drive or directory.
    session().Reload();
    return StatusOf(wait_status);
}

// Every stage of a pipeline is its own process, internal commands included,
// so all stages run at once and none can block another on a full pipe.
int Shell::RunPipeline(const Pipeline& pipeline) {
    std::size_t count = pipeline.stages.size();
    std::vector<Plan> plans;
    std::vector<Redirections> redirections;
    for (const Stage& stage : pipeline.stages) {
        redirections.push_back(OpenRedirections(stage, *this));
        if (!redirections.back().ok) return 1;
        plans.push_back(MakePlan(stage, *this));
    }
    ChildStart start;
    try {
        start = StartIn(HostWorkingDirectory().string());
    } catch (const dos::Failure& failure) {
        SayError(FailureText(failure.code()));
        return 1;
    }
    std::vector<Fd> read_ends(count);
    std::vector<Fd> write_ends(count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            SayError(FailureText(dos::FailureFromErrno(errno)));
            return 1;
        }
        read_ends[i + 1].reset(fds[0]);
        write_ends[i].reset(fds[1]);
    }

    IgnoreInterrupts ignore;
    TerminalForProgram for_program;
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < count; ++i) {
        const Plan& plan = plans[i];
        int in_fd = redirections[i].input.get() >= 0 ? redirections[i].input.get() : read_ends[i].get();
        int out_fd = redirections[i].output.get() >= 0 ? redirections[i].output.get() : write_ends[i].get();
        if (!plan.builtin && plan.program.empty()) {
            SayError(Text(Message::BadCommand));
            children.push_back(-1);
            continue;
        }
        std::vector<std::string> args = plan.argv;
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            SayError(FailureText(dos::FailureFromErrno(errno)));
            children.push_back(-1);
            continue;
        }
        if (child == 0) {
            if (!plan.builtin) ExecInChild(plan, start, in_fd, out_fd, argv.data());
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            if (in_fd >= 0) dup2(in_fd, 0);
            if (out_fd >= 0) dup2(out_fd, 1);
            // No exec closes the other stages' pipe ends here; a reader
            // further on must see its end of input when this stage is done.
            read_ends.clear();
            write_ends.clear();
            redirections.clear();
            Io io{stdin, stdout, stderr};
            int status = 1;
            RunBuiltin(*this, io, plan.command, status);
            std::fflush(nullptr);
            _exit(status);
        }
        children.push_back(child);
    }
    read_ends.clear();
    write_ends.clear();
    redirections.clear();
    int last = 1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i] < 0) {
            last = 1;
            continue;
        }
        int wait_status = 0;
        while (waitpid(children[i], &wait_status, 0) < 0 && errno == EINTR) {}
        last = StatusOf(wait_status);
    }
    session().Reload();
    return last;
}

}  // namespace command
