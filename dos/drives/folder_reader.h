#pragma once
// A folder's entries read straight with getdents64 into a buffer the caller
// owns. opendir would stat the folder first and take 32 KB of heap for its
// DIR; a program that lists three small folders pays for both every run.
#include <dirent.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace dos {

// Calls visit(name, d_type) for every entry of the open folder `fd`, "."
// and ".." included, until it returns false. False when reading failed,
// with errno set; true at the end of the folder or when visit stopped it.
template <typename Visit>
bool ReadFolderEntries(int fd, char* buffer, std::size_t size, Visit&& visit) {
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!visit(static_cast<const char*>(entry->d_name), entry->d_type)) return true;
        }
    }
}

}  // namespace dos
