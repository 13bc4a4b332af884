#include "dos/archivers/common/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/inputs.h"
#include "dos/drives/failure.h"
#include "dos/drives/owned_temp.h"

namespace zkarc {
namespace {

std::vector<std::string> SplitComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

bool IsLink(int dir_fd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens (creating where missing) each folder of `folders` below dir_fd, never
// through a link. Returns a descriptor the caller owns, or -1 with `why` set.
// The first folder is opened from root_fd itself, which is not copied.
int OpenFolders(int root_fd, const std::vector<std::string>& folders, std::size_t count, std::string& why) {
    if (count == 0) {
        const int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) why = std::strerror(errno);
        return fd;
    }
    int fd = root_fd;
    auto release = [root_fd](int folder) {
        if (folder != root_fd) ::close(folder);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = folders[i];
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
                why = std::string("cannot make folder ") + name + ": " + std::strerror(errno);
                release(fd);
                return -1;
            }
            next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int error = errno;
            if (error == ELOOP || IsLink(fd, name)) {
                why = "a link stands in the way (" + name + ")";
            } else if (error == ENOTDIR) {
                why = "a file stands in the way (" + name + ")";
            } else {
                why = name + ": " + std::strerror(error);
            }
            release(fd);
            return -1;
        }
        release(fd);
        fd = next;
    }
    return fd;
}

// An unnamed file (O_TMPFILE) is given its name through /proc/self/fd.
bool UnnamedFilesWork() {
    static const bool work = ::access("/proc/self/fd", X_OK) == 0;
    return work;
}

// Hidden, naming this process (so a later run removes it if this one is
// killed), and short enough to stay below NAME_MAX whatever the final
// name's length.
std::string TempName(const std::string& final_name) { return dos::OwnedTempName(final_name); }

// Temporary files being written, so that an interrupted run (Ctrl-C, the
// front end closing) removes them on its way out: a half-written hidden file
// would stay behind and keep a scratch folder from being removed. Only
// async-signal-safe work happens in the handler.
constexpr int kSlots = 128;
// Free slots are all zero bytes, so the table costs a start nothing.
struct TempSlot {
    std::atomic<int> held{0};  // 0 free, -1 being filled, else the folder's descriptor + 1
    char name[256]{};
};
constinit TempSlot temp_slots[kSlots];

// The terminal as it was before a question took it out of line mode.
termios saved_terminal{};
std::atomic<bool> terminal_changed{false};

void RemoveTempsAndDie(int signal_number) {
    if (terminal_changed.load()) ::tcsetattr(0, TCSANOW, &saved_terminal);
    for (auto& slot : temp_slots) {
        int fd = slot.held.load() - 1;
        if (fd >= 0) ::unlinkat(fd, slot.name, 0);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void InstallHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            // A program with handlers of its own keeps them.
            if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = RemoveTempsAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

void RegisterTemp(int dir_fd, const std::string& name) {
    if (name.size() >= sizeof(TempSlot::name)) return;
    InstallHandlersOnce();
    for (auto& slot : temp_slots) {
        int expected = 0;
        if (slot.held.compare_exchange_strong(expected, -1)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.held.store(dir_fd + 1);
            return;
        }
    }
}

void UnregisterTemp(int dir_fd, const std::string& name) {
    for (auto& slot : temp_slots) {
        if (slot.held.load() == dir_fd + 1 && name == slot.name) {
            slot.held.store(0);
            return;
        }
    }
}

// An output not committed: its temporary file goes.
// `owns_dir`: dir_fd is the output's own, not the target's.
void Discard(int& dir_fd, bool owns_dir, int& fd, std::string& temp_name) {
    if (dir_fd >= 0 && !temp_name.empty()) UnregisterTemp(dir_fd, temp_name);
    if (fd >= 0) ::close(fd);
    if (dir_fd >= 0 && !temp_name.empty()) ::unlinkat(dir_fd, temp_name.c_str(), 0);
    if (dir_fd >= 0 && owns_dir) ::close(dir_fd);
    fd = -1;
    dir_fd = -1;
    temp_name.clear();
}

enum class Answer { Yes, No, All };

// One key from the terminal on standard input, without waiting for Enter.
// The question goes where the answer comes from: with the output sent
// elsewhere (a log file), the terminal on standard input still shows it.
void ShowQuestion(const std::string& text) {
    if (::isatty(1)) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    } else if (::write(0, text.data(), text.size()) < 0) {
        std::fputs(text.c_str(), stderr);
    }
}

// One key from the terminal on standard input, without waiting for Enter.
Answer AskOverwrite(const std::string& name) {
    InstallHandlersOnce();  // an interrupted question gives the terminal back
    for (;;) {
        ShowQuestion("  Overwrite " + name + " (y/n/a)? ");
        termios saved{};
        bool raw = ::tcgetattr(0, &saved) == 0;
        if (raw) {
            termios single = saved;
            single.c_lflag &= static_cast<tcflag_t>(~(ICANON));
            single.c_cc[VMIN] = 1;
            single.c_cc[VTIME] = 0;
            saved_terminal = saved;
            terminal_changed.store(true);
            ::tcsetattr(0, TCSANOW, &single);
        }
        char key = 0;
        ssize_t got;
        do {
            got = ::read(0, &key, 1);
        } while (got < 0 && errno == EINTR);
        if (raw) {
            ::tcsetattr(0, TCSANOW, &saved);
            terminal_changed.store(false);
        }
        // A terminal that does not echo (the front end runs us so) shows
        // the answer only if we do, as a DOS program does.
        const bool echoed = raw && (saved.c_lflag & ECHO) != 0;
        if (got > 0 && !echoed && key >= 32 && key < 127) ShowQuestion(std::string(1, key));
        if (key != '\n') ShowQuestion("\n");
        if (got <= 0) return Answer::No;
        switch (key) {
            case 'y':
            case 'Y': return Answer::Yes;
            case 'n':
            case 'N': return Answer::No;
            case 'a':
            case 'A': return Answer::All;
            default: break;
        }
    }
}

}  // namespace

void RemoveOnInterrupt(int dir_fd, const std::string& name) { RegisterTemp(dir_fd, name); }
void KeepOnInterrupt(int dir_fd, const std::string& name) { UnregisterTemp(dir_fd, name); }

namespace {
// A new hidden file of the owned temporary form in the folder `dir_fd` is
// open on, named for removal on a signal before it exists: a signal at any
// moment, to any thread, leaves no such file behind. Sets `name` (relative
// to the folder) and returns the descriptor, or -1 with errno set.
int CreateTempRemovedOnInterrupt(int dir_fd, std::string_view hint, std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Named first: a signal between the two removes a name not yet made
        // (in vain), never leaves a made one. The name carries this
        // process's id and start time, so no other process's file has it.
        std::string candidate = dos::OwnedTempName(hint);
        RegisterTemp(dir_fd, candidate);
        const int fd = ::openat(dir_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        const int error = errno;
        UnregisterTemp(dir_fd, candidate);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
}  // namespace

ReplacementFile::ReplacementFile(const std::filesystem::path& final_path) : final_(final_path) {
    const std::filesystem::path folder = final_.parent_path().empty() ? "." : final_.parent_path();
    dos::SweepOwnedTemps(folder.string());
    dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    fd_ = dir_fd_ >= 0 ? CreateTempRemovedOnInterrupt(dir_fd_, final_.filename().string(), name_, 0600) : -1;
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    temp_ = final_.parent_path() / name_;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (!name_.empty()) KeepOnInterrupt(dir_fd_, name_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool ReplacementFile::Commit() {
    ::fchmod(fd_, dos::ReplacementMode(final_.string()));
    const int fd = fd_;
    fd_ = -1;
    const bool synced = ::fsync(fd) == 0;
    error_ = synced ? 0 : errno;
    if (::close(fd) != 0 && synced) error_ = errno;
    if (error_ == 0 && ::rename(temp_.c_str(), final_.c_str()) != 0) error_ = errno;
    if (error_ != 0) return false;
    temp_.clear();
    return true;
}

std::optional<std::string> CleanMemberPath(std::string_view member_name, bool flatten) {
    if (member_name.size() >= 2 && member_name[1] == ':' && std::isalpha(static_cast<unsigned char>(member_name[0]))) {
        member_name.remove_prefix(2);
    }
    std::vector<std::string> parts;
    for (std::string& part : SplitComponents(member_name)) {
        if (part == "." || part == "..") continue;
        // A NUL would cut the name short in every system call.
        for (char& c : part) {
            if (c == '\0') c = '_';
        }
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    if (flatten) return parts.back();
    std::string clean;
    for (const auto& part : parts) {
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    return clean;
}

ExtractTarget::ExtractTarget(const std::string& host_folder, OverwriteMode mode) : mode_(mode) {
    // The target itself may be reached through links (every drive is one);
    // only what lies below it is opened without following them.
    root_fd_ = ::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) dos::ThrowErrno(errno, "open " + host_folder);
}

namespace {

// No DOS program sees, lists or replaces a name beginning with '.': written,
// such a member (.profile, .ssh/authorized_keys from an archive made on
// Unix) would land in the user's home unseen, or over a file there.
bool UsableParts(const std::vector<std::string>& parts, std::string& why) {
    for (const auto& part : parts) {
        if (part == "." || part == "..") {
            why = "a name that leads out of the target";
            return false;
        }
        if (part.starts_with('.')) {
            why = "a hidden name (it begins with '.'), not written";
            return false;
        }
    }
    return true;
}

}  // namespace

// The temporary files that killed runs left in a folder go before the
// first member is written there.
void ExtractTarget::SweepOnce(int dir_fd) {
    struct stat info {};
    if (::fstat(dir_fd, &info) != 0) return;
    {
        std::lock_guard<std::mutex> lock(swept_mutex_);
        if (!swept_.insert({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}).second) {
            return;
        }
    }
    dos::SweepOwnedTemps(dir_fd);
}

ExtractTarget::~ExtractTarget() {
    if (root_fd_ >= 0) ::close(root_fd_);
}

std::optional<ExtractTarget::Output> ExtractTarget::Create(const std::string& clean_path, std::string& why,
                                                           bool* question) {
    std::vector<std::string> parts = SplitComponents(clean_path);
    if (parts.empty()) {
        why = "no name";
        return std::nullopt;
    }
    if (!UsableParts(parts, why)) return std::nullopt;
    Output output;
    if (parts.size() == 1) {
        // A file of the target itself is made through the target's own
        // descriptor: nothing to open, and nothing to close afterwards.
        std::call_once(root_swept_, [&] { SweepOnce(root_fd_); });
        output.dir_fd_ = root_fd_;
        output.owns_dir_ = false;
    } else {
        output.dir_fd_ = OpenFolders(root_fd_, parts, parts.size() - 1, why);
        if (output.dir_fd_ < 0) return std::nullopt;
        SweepOnce(output.dir_fd_);
    }
    const int dir_fd = output.dir_fd_;
    output.final_name_ = parts.back();

    struct stat info {};
    const bool exists = ::fstatat(dir_fd, output.final_name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        if (S_ISDIR(info.st_mode)) {
            why = "a folder of that name exists";
            return std::nullopt;
        }
        // A link in the place of the file is replaced by the rename, never
        // written through; it still counts as an existing file.
        bool overwrite = mode_ == OverwriteMode::Always || all_yes_.load();
        if (!overwrite && mode_ == OverwriteMode::Ask) {
            if (!::isatty(0)) {
                why = "exists, skipped (no terminal to ask; -o overwrites)";
                return std::nullopt;
            }
            if (question != nullptr) {
                *question = true;
                why = "exists, to be asked";
                return std::nullopt;
            }
            switch (AskOverwrite(clean_path)) {
                case Answer::All: all_yes_.store(true); [[fallthrough]];
                case Answer::Yes: overwrite = true; break;
                case Answer::No: break;
            }
        }
        if (!overwrite) {
            why = "exists, skipped";
            return std::nullopt;
        }
    }

    if (!exists && UnnamedFilesWork()) {
        // A new file is written as an unnamed file of the folder and gets
        // its name at Commit: one change of the folder instead of a create
        // and a rename, and nothing to clear away if the run dies.
        output.fd_ = ::openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        if (output.fd_ >= 0) {
            output.unnamed_ = true;
            return output;
        }
        // A file system without unnamed files: a named temporary file.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.temp_name_ = TempName(output.final_name_);
        output.fd_ =
            ::openat(dir_fd, output.temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (output.fd_ >= 0 || errno != EEXIST) break;
    }
    if (output.fd_ < 0) {
        why = std::string("cannot create: ") + std::strerror(errno);
        output.temp_name_.clear();
        return std::nullopt;
    }
    RegisterTemp(dir_fd, output.temp_name_);
    return output;
}

bool ExtractTarget::MakeFolder(const std::string& clean_path, std::string& why) {
    std::vector<std::string> parts = SplitComponents(clean_path);
    if (!UsableParts(parts, why)) return false;
    int fd = OpenFolders(root_fd_, parts, parts.size(), why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

ExtractTarget::Output::Output(Output&& other) noexcept { *this = std::move(other); }

ExtractTarget::Output& ExtractTarget::Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        Discard(dir_fd_, owns_dir_, fd_, temp_name_);
        dir_fd_ = std::exchange(other.dir_fd_, -1);
        owns_dir_ = std::exchange(other.owns_dir_, true);
        fd_ = std::exchange(other.fd_, -1);
        unnamed_ = std::exchange(other.unnamed_, false);
        temp_name_ = std::move(other.temp_name_);
        final_name_ = std::move(other.final_name_);
        error_ = std::move(other.error_);
        other.temp_name_.clear();
    }
    return *this;
}

ExtractTarget::Output::~Output() { Discard(dir_fd_, owns_dir_, fd_, temp_name_); }

bool ExtractTarget::Output::Write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        error_ = "not open";
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ExtractTarget::Output::Commit(std::uint32_t dos_datetime, bool read_only) {
    if (fd_ < 0) {
        error_ = "not open";
        return false;
    }
    using namespace std::chrono;
    auto mtime = file_clock::to_sys(FromDosDateTime(dos_datetime));
    auto since_epoch = duration_cast<nanoseconds>(mtime.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1'000'000'000;
        times[1].tv_sec -= 1;
    }
    ::futimens(fd_, times);
    struct stat info {};
    if (read_only && (::fstat(fd_, &info) != 0 || ::fchmod(fd_, info.st_mode & 07555) != 0)) {
        error_ = std::strerror(errno);
        return false;
    }
    bool named = false;
    if (unnamed_) {
        char proc_path[64];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
        if (::linkat(AT_FDCWD, proc_path, dir_fd_, final_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = true;
        } else if (errno != EEXIST) {
            error_ = std::strerror(errno);
            return false;
        } else {
            // A file of that name came since Create: replaced as an
            // existing file is, through a temporary name.
            for (int attempt = 0; attempt < 100 && temp_name_.empty(); ++attempt) {
                std::string temp = TempName(final_name_);
                if (::linkat(AT_FDCWD, proc_path, dir_fd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    temp_name_ = std::move(temp);
                    RegisterTemp(dir_fd_, temp_name_);
                } else if (errno != EEXIST) {
                    break;
                }
            }
            if (temp_name_.empty()) {
                error_ = std::strerror(errno);
                return false;
            }
        }
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        error_ = std::strerror(errno);
        if (named) ::unlinkat(dir_fd_, final_name_.c_str(), 0);
        return false;
    }
    if (named) return true;
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    UnregisterTemp(dir_fd_, temp_name_);
    temp_name_.clear();
    return true;
}

}  // namespace zkarc
