/*
 * Loops over pread, which leaves the descriptor's own file position alone, until the whole range
 * is filled.
 */
#include "dos/archivers/common/read_at.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace zkarc {

bool ReadFullyAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Whatever earlier rounds stored stays in the buffer after a failure.
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zkarc
