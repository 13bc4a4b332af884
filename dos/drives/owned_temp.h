#pragma once
// Hidden temporary files that name their owner. A file written under a
// temporary name and renamed into place when whole stays behind when its
// writer is killed outright (SIGKILL, a power cut): its name says which
// process made it, by process id and start time, so that a later run
// writing in the same folder removes it once that process is gone, and
// never while it lives.
//
// The form is ".zk.<pid>.<start>.<8 hex digits>", then, optionally, "-"
// and a hint (the final name, shortened); <start> is the process's start
// time in clock ticks after boot, as /proc/<pid>/stat gives it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// A fresh name of that form for this process; `hint` is cut to keep the
// name within NAME_MAX.
std::string OwnedTempName(std::string_view hint = {});

// Creates a new file of such a name in `folder` ("" for the current one),
// O_RDWR | O_EXCL | O_CLOEXEC with `mode`, and sets `path` to its path
// (folder/name). The descriptor, or -1 with errno set.
int CreateOwnedTemp(const std::string& folder, std::string_view hint, std::string& path, mode_t mode = 0600);

// The mode a new file gets: what the umask leaves of 0666.
mode_t NewFileMode();
// The mode of a file that takes the place of `path`: the old file's, or a
// new file's where there is none.
mode_t ReplacementMode(const std::string& path);

// The owner a name of exactly that form carries; false for any other name.
bool ParseOwnedTempName(std::string_view name, pid_t& pid, std::uint64_t& start);

// Whether the process `pid` that started at `start` still runs. Unknown
// (no /proc, no permission) counts as alive.
bool OwnerAlive(pid_t pid, std::uint64_t start);

// Removes the regular files in the folder (a descriptor, or a path) whose
// names have that form and whose owners are gone. Returns how many went.
// Errors are ignored: the sweep is a courtesy to the user, never a reason
// for the run to fail.
int SweepOwnedTemps(int dir_fd);
int SweepOwnedTemps(const std::string& folder);

}  // namespace dos
