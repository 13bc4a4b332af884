#include "commands/convert_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/convert_check.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "platform/restore.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

// What the restore step needs, set before it is pushed: the folders'
// descriptors and the two names, in fixed buffers (it runs in a signal
// handler: no allocation, no locks).
int g_scratch_parent = -1;
int g_marker_parent = -1;
char g_scratch_name[256];
char g_marker_name[256];

// Removes everything below the folder `fd` is open on, with system calls
// only. Each pass reads the folder from its start again, as removing
// entries moves the ones after them; it ends when a pass removes nothing.
void EmptyFolder(int fd, int depth) noexcept {
    // getdents64 fills it with records laid out as glibc's dirent64.
    alignas(struct dirent64) char buffer[4096];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) < 0) return;
        for (;;) {
            const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + offsetof(struct dirent64, d_reclen), sizeof length);
                const char* name = buffer + at + offsetof(struct dirent64, d_name);
                at += length;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (unlinkat(fd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (depth >= 16) continue;
                const int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) continue;
                EmptyFolder(inner, depth + 1);
                close(inner);
                if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

void ClearScratchNow() noexcept {
    if (g_scratch_parent < 0) return;
    const int folder = openat(g_scratch_parent, g_scratch_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        EmptyFolder(folder, 0);
        close(folder);
        unlinkat(g_scratch_parent, g_scratch_name, AT_REMOVEDIR);
    }
    if (g_marker_parent >= 0) unlinkat(g_marker_parent, g_marker_name, 0);
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string OwnExecutable(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.string();
}

}  // namespace

std::string ScratchMarkerText(const std::string& identity) { return identity + "\n" + std::to_string(getpid()) + "\n"; }

std::string MarkerIdentity(const std::string& marker_text) { return marker_text.substr(0, marker_text.find('\n')); }

bool MarkerOwnerRuns(const std::string& marker_text) {
    std::istringstream lines(marker_text);
    std::string identity;
    long pid = 0;
    if (!std::getline(lines, identity) || !(lines >> pid) || pid <= 0 || pid == getpid()) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A process id handed on to another program: the owner is gone. One
    // whose program cannot be read counts as the owner still running.
    const std::string theirs = OwnExecutable(static_cast<pid_t>(pid));
    return theirs.empty() || theirs == OwnExecutable(getpid());
}

void ClearScratchOnExit(const fs::path& scratch, const fs::path& marker) {
    ReleaseScratchOnExit();
    const std::string scratch_name = scratch.filename().string();
    const std::string marker_name = marker.filename().string();
    if (scratch_name.size() >= sizeof g_scratch_name || marker_name.size() >= sizeof g_marker_name) return;
    std::memcpy(g_scratch_name, scratch_name.c_str(), scratch_name.size() + 1);
    std::memcpy(g_marker_name, marker_name.c_str(), marker_name.size() + 1);
    g_marker_parent = open(marker.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    g_scratch_parent = open(scratch.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_scratch_parent < 0) {
        ReleaseScratchOnExit();
        return;
    }
    platform::PushRestoreStep(ClearScratchNow);
}

void ReleaseScratchOnExit() noexcept {
    if (g_scratch_parent < 0 && g_marker_parent < 0) return;
    platform::PopRestoreStep(ClearScratchNow);
    if (g_scratch_parent >= 0) close(g_scratch_parent);
    if (g_marker_parent >= 0) close(g_marker_parent);
    g_scratch_parent = g_marker_parent = -1;
}

void ClearLeftoverScratch(const dos::Session& session, const dos::DriveMap& drives) {
    try {
        const std::string drive = std::string(1, session.current_drive()) + ":";
        const dos::ResolvedPath scratch = dos::Resolve(drive + "\\convert", session, drives);
        const dos::ResolvedPath home = dos::Resolve(drive + "\\ZELKOR", session, drives);
        const fs::path marker_file = home.host / kScratchMarker;
        if (!scratch.exists || !fs::exists(marker_file)) return;
        const std::string text = ReadText(marker_file);
        const std::string identity = MarkerIdentity(text);
        if (identity.empty() || identity != ScratchIdentity(scratch.host) || MarkerOwnerRuns(text)) return;
        std::error_code error;
        fs::remove_all(scratch.host, error);
        if (!error) fs::remove(marker_file, error);
    } catch (const dos::Failure&) {
        // A drive not ready: the next conversion meets the leftover.
    }
}

}  // namespace commands
