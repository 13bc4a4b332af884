/*
 * Answers the program's questions about its surroundings by translating host facts into DOS terms
 * and writing them into the caller's variables. The functions keep no state between calls;
 * display, session and drive map come in through Machine. Only GetDrive reloads the session; the
 * path probes use it as it stands.
 */
#include "app/probes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "platform/display.h"

namespace app {

void VideoIsColor(const Machine& machine, int& result) { result = machine.display.IsColour() ? -1 : 0; }

void GetDrive(const Machine& machine, std::string& text) {
    machine.session.Reload();
    // An empty string has no first character to overwrite, so it is given one.
    if (text.empty()) text.resize(1);
    text[0] = machine.session.current_drive();
}

void DirExists(const Machine& machine, const std::string& path, int& result) {
    result = 0;
    try {
        const dos::ResolvedPath resolved = dos::Resolve(path, machine.session, machine.drives);
        std::error_code error;
        if (resolved.exists && std::filesystem::is_directory(resolved.host, error)) result = -1;
    } catch (const dos::Failure& failure) {
        // Rethrown so that the retry around the caller can ask for the drive; other failures leave
        // the 0 set above.
        if (failure.code() == dos::FailureCode::DiskNotReady) throw;
    }
}

void DiskFree(const Machine& machine, const std::string& path, int& sectors_per_cluster, int& free_clusters,
              int& bytes_per_sector) {
    const int drive_number = path.empty() ? 0 : static_cast<std::uint8_t>(path[0]) & 31;
    const char letter = drive_number == 0 ? machine.session.current_drive() : static_cast<char>('A' + drive_number - 1);
    // A number above 26 is turned away before its letter is looked up; the other two outputs stay
    // untouched.
    if (drive_number > 26 || !machine.drives.Exists(letter)) {
        sectors_per_cluster = 0xFFFF;
        return;
    }
    const std::filesystem::path root = machine.drives.Root(letter);  // 71 when not ready
    struct statvfs info {};
    if (statvfs(root.c_str(), &info) != 0) {
        // The target vanished between the two looks: still a drive that is
        // not ready, not a fault of the program.
        if (errno == ENOENT || errno == ENOTDIR) {
            throw dos::Failure(dos::FailureCode::DiskNotReady, std::string("free space of ") + letter + ":");
        }
        dos::ThrowErrno(errno, std::string("free space of ") + letter + ":");
    }
    // In DOS's terms: 512-byte sectors, clusters of the file system's block
    // size, counts held in 16 bits.
    bytes_per_sector = 512;
    // A 4096-byte block gives 8 sectors. The lower bound of 1 keeps the division below from
    // dividing by zero.
    sectors_per_cluster = static_cast<int>(std::clamp<unsigned long>(info.f_frsize / 512, 1, 128));
    const unsigned long long free_bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    // At 8 sectors per cluster the cap reports at most 65535 * 4096 bytes, just under 256 MiB.
    free_clusters = static_cast<int>(std::min<unsigned long long>(
        free_bytes / (static_cast<unsigned long long>(sectors_per_cluster) * 512), 0xFFFF));
}

}  // namespace app
