/*
 * Keeps written bytes in a vector until a write would pass the budget, then copies them to a
 * temporary file and appends there; from then on a non-negative fd_ selects the file path in reads
 * and writes. Writing moves the descriptor's position while reading uses pread, so the two can
 * alternate without seeking. Each reader keeps its own offset and only a reference to the spool,
 * so the spool must outlive it.
 */
#include "dos/archivers/common/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/drives/owned_temp.h"

namespace zkarc {
namespace {

// An unnamed file in `folder`, else in TMPDIR or /tmp. Where the file
// system makes no unnamed files, a named one (named as a temporary of this
// run, so that one a kill leaves before it is unlinked is swept later).
int OpenUnnamed(const std::string& folder) {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const std::string& place : {folder, std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp")}) {
        int fd = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        std::string path;
        fd = dos::CreateOwnedTemp(place, "spool", path);
        if (fd >= 0) {
            ::unlink(path.c_str());
            return fd;
        }
    }
    return -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, and the callers turn errno into their message.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class SpoolReader final : public ByteSource {
public:
    explicit SpoolReader(const Spool& spool) : spool_(spool) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        const std::ptrdiff_t got = spool_.ReadAt(at_, buffer, size);
        if (got > 0) at_ += static_cast<std::uint64_t>(got);
        return got;
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }

private:
    const Spool& spool_;
    std::uint64_t at_ = 0;
};

}  // namespace

Spool::Spool(std::string folder, std::size_t memory_budget) : folder_(std::move(folder)), budget_(memory_budget) {}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

bool Spool::SpillTo(const std::string& folder) {
    if (fd_ >= 0) return true;
    const int fd = OpenUnnamed(folder);
    // fd_ is set only after the whole copy succeeds, so a failed spill leaves the bytes in
    // memory_. The message is taken before close, which could change errno.
    if (fd < 0 || !WriteAll(fd, memory_.data(), memory_.size())) {
        error_ = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    fd_ = fd;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(memory_);
    return true;
}

void Spool::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::vector<std::uint8_t>().swap(memory_);
    size_ = 0;
}

bool Spool::Write(const std::uint8_t* data, std::size_t size) {
    // With a budget of 10 and 8 bytes held, 3 more make 11, so the 8 are spilled first and the 3
    // go to the file; 2 more would make exactly 10 and stay. An empty folder_ switches the budget
    // off.
    if (fd_ < 0 && !folder_.empty() && memory_.size() + size > budget_ && !SpillTo(folder_)) return false;
    if (fd_ >= 0) {
        if (!WriteAll(fd_, data, size)) {
            error_ = std::strerror(errno);
            return false;
        }
    } else {
        memory_.insert(memory_.end(), data, data + size);
    }
    size_ += size;
    return true;
}

std::ptrdiff_t Spool::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    if (offset >= size_) return 0;
    // The subtraction cannot wrap, since offsets at or past size_ have already returned.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(buffer, memory_.data() + offset, count);
        return static_cast<std::ptrdiff_t>(count);
    }
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::unique_ptr<ByteSource> Spool::Reader() const { return std::make_unique<SpoolReader>(*this); }

std::ptrdiff_t FileSource::Read(std::uint8_t* buffer, std::size_t size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (count == 0) return 0;
    ssize_t got;
    do {
        got = ::pread(fd_, buffer, count, static_cast<off_t>(at_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        errno_ = errno;
        return -1;
    }
    at_ += static_cast<std::uint64_t>(got);
    left_ -= static_cast<std::uint64_t>(got);
    return got;
}

}  // namespace zkarc
