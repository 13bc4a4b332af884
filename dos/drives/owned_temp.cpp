#include "dos/drives/owned_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "dos/drives/folder_reader.h"

namespace dos {
namespace {

constexpr std::string_view kPrefix = ".zk.";

// The start time field of /proc/<pid>/stat (the 22nd; the command name in
// parentheses before it may hold spaces and parentheses of its own). ENOENT
// in `error` when there is no such process.
std::optional<std::uint64_t> StartTimeOf(const char* stat_path, int& error) {
    const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    char text[1024];
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    error = got < 0 ? errno : 0;
    ::close(fd);
    // A process that ended between open and read reads as nothing.
    if (got <= 0) {
        if (got == 0 || error == ESRCH) error = ENOENT;
        return std::nullopt;
    }
    text[got] = '\0';
    const char* p = std::strrchr(text, ')');
    if (p == nullptr) return std::nullopt;
    ++p;
    // Fields 3 to 21 come first.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
    }
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return std::nullopt;
    std::uint64_t start = 0;
    for (; *p >= '0' && *p <= '9'; ++p) start = start * 10 + static_cast<std::uint64_t>(*p - '0');
    return start;
}

// This process's start time, 0 where /proc cannot tell it (a name with 0
// is kept as long as a process of that id exists). Read again after a fork.
std::uint64_t OwnStartTime() {
    static pid_t known_pid = -1;
    static std::uint64_t known_start = 0;
    const pid_t pid = ::getpid();
    if (pid != known_pid) {
        int error = 0;
        known_start = StartTimeOf("/proc/self/stat", error).value_or(0);
        known_pid = pid;
    }
    return known_start;
}

// Digits only, no leading zero, at most `most` of them.
bool TakeNumber(std::string_view& rest, std::size_t most, std::uint64_t& value) {
    std::size_t n = 0;
    value = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(rest[n] - '0');
        ++n;
    }
    if (n == 0 || n > most || (n > 1 && rest[0] == '0')) return false;
    rest.remove_prefix(n);
    return true;
}

}  // namespace

std::string OwnedTempName(std::string_view hint) {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet: the time and address still make clashes unlikely,
        // and callers create with O_EXCL and try again.
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<std::uint32_t>(now.tv_nsec) ^
                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&now));
    }
    char head[64];
    std::snprintf(head, sizeof head, ".zk.%d.%llu.%08x", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(OwnStartTime()), random);
    std::string name = head;
    if (!hint.empty()) {
        name += '-';
        name += hint.substr(0, 200);
    }
    return name;
}

int CreateOwnedTemp(const std::string& folder, std::string_view hint, std::string& path, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = OwnedTempName(hint);
        std::string candidate = folder.empty() ? name : folder + (folder.back() == '/' ? "" : "/") + name;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            path = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool ParseOwnedTempName(std::string_view name, pid_t& pid, std::uint64_t& start) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string_view rest = name.substr(kPrefix.size());
    std::uint64_t id = 0;
    if (!TakeNumber(rest, 10, id) || id == 0 || id > 0x7fffffff) return false;
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    if (!TakeNumber(rest, 20, start)) return false;
    if (rest.size() < 9 || rest[0] != '.') return false;
    for (std::size_t i = 1; i <= 8; ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    rest.remove_prefix(9);
    if (!rest.empty() && rest[0] != '-') return false;
    pid = static_cast<pid_t>(id);
    return true;
}

bool OwnerAlive(pid_t pid, std::uint64_t start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int error = 0;
    const std::optional<std::uint64_t> running = StartTimeOf(path, error);
    if (!running) return error != ENOENT;
    // A name made without /proc: any process of that id may be its owner.
    if (start == 0) return true;
    return *running == start;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

mode_t ReplacementMode(const std::string& path) {
    struct stat old {};
    return ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : NewFileMode();
}

namespace {
// The sweep of a folder open for reading, `fd`, which it closes.
int SweepOpenFolder(int fd) {
    // Read into a buffer of our own: the folder is seldom more than looked
    // through, and a DIR would take 32 KB of heap for it.
    alignas(dirent64) char buffer[8192];
    int removed = 0;
    bool judged = false;
    bool proc = true;
    ReadFolderEntries(fd, buffer, sizeof buffer, [&](const char* name, unsigned char) {
        pid_t pid = 0;
        std::uint64_t start = 0;
        if (!ParseOwnedTempName(name, pid, start)) return true;
        // Without /proc every owner would seem gone: remove nothing.
        // Asked only once there is a name to judge (a read of /proc costs
        // more than the rest of the sweep).
        if (!judged) {
            judged = true;
            proc = OwnStartTime() != 0;
        }
        if (!proc) return false;
        if (OwnerAlive(pid, start)) return true;
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return true;
        if (::unlinkat(fd, name, 0) == 0) ++removed;
        return true;
    });
    ::close(fd);
    return removed;
}
}  // namespace

int SweepOwnedTemps(int dir_fd) {
    // Opened afresh: `dir_fd` may be a path descriptor, which cannot be read.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return SweepOpenFolder(fd);
}

int SweepOwnedTemps(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return SweepOpenFolder(fd);
}

}  // namespace dos
