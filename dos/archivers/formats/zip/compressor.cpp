#include "dos/archivers/formats/zip/compressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zkarc::zip {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
// Compressed data kept in memory, over all members at once; the rest goes
// to temporary files.
constexpr std::uint64_t kMemoryBudget = 512ull << 20;
constexpr std::uint64_t kLargeFile = 32ull << 20;
constexpr int kLevel = 6;

std::atomic<std::uint64_t> memory_in_use{0};

int OpenTemporary(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/.zkspoolXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Deflates the file; falls back to storing it when that is not smaller.
void Prepare(const std::string& host_path, const std::string& spill_folder, PreparedMember& out) {
    // Without O_NONBLOCK a FIFO would wait for a writer that never comes;
    // a FIFO or a device (a link to /dev/zero) is no file to archive.
    int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        out.error = "not a regular file";
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto expected = static_cast<std::uint64_t>(info.st_size);
    bool spill = expected > kLargeFile ||
                 memory_in_use.fetch_add(expected) + expected > kMemoryBudget;
    if (spill && !out.data.SpillTo(spill_folder)) {
        out.error = std::string("no room for a temporary file: ") + std::strerror(errno);
        ::close(fd);
        return;
    }

    z_stream stream{};
    deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> input(kChunk), output(kChunk);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    bool failed = false;
    for (;;) {
        ssize_t got = ::read(fd, input.data(), input.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            out.error = std::strerror(errno);
            failed = true;
            break;
        }
        crc = crc32(crc, input.data(), static_cast<uInt>(got));
        total += static_cast<std::uint64_t>(got);
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            result = deflate(&stream, flush);
            std::size_t produced = output.size() - stream.avail_out;
            if (produced > 0 && !out.data.Append(output.data(), produced)) {
                out.error = std::string("cannot keep the compressed data: ") + std::strerror(errno);
                failed = true;
                break;
            }
        } while (stream.avail_out == 0 && !failed);
        if (failed || got == 0 || result == Z_STREAM_END) break;
    }
    deflateEnd(&stream);
    out.size = total;
    out.crc = static_cast<std::uint32_t>(crc);
    if (failed) {
        ::close(fd);
        return;
    }
    out.method = 8;
    if (out.data.size() >= total) {
        // Deflate did not help: the member is stored, read again from the file.
        out.method = 0;
        bool spilled = !out.data.in_memory();
        out.data.Reset();
        if (spilled && !out.data.SpillTo(spill_folder)) {
            out.error = std::string("no room for a temporary file: ") + std::strerror(errno);
            ::close(fd);
            return;
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            out.error = std::strerror(errno);
            ::close(fd);
            return;
        }
        std::uint64_t copied = 0;
        for (;;) {
            ssize_t got = ::read(fd, input.data(), input.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                out.error = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            if (!out.data.Append(input.data(), static_cast<std::size_t>(got))) {
                out.error = std::string("cannot keep the data: ") + std::strerror(errno);
                break;
            }
            copied += static_cast<std::uint64_t>(got);
        }
        // A file that changed between the two reads would not match its CRC.
        if (out.error.empty() && copied != total) out.error = "the file changed while it was read";
    }
    ::close(fd);
}

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_.clear();
    size_ = 0;
}

bool Spool::SpillTo(const std::string& folder) {
    if (fd_ >= 0) return true;
    int fd = OpenTemporary(folder);
    if (fd < 0) return false;
    if (!memory_.empty() && !WriteAll(fd, memory_.data(), memory_.size())) {
        ::close(fd);
        return false;
    }
    memory_.clear();
    memory_.shrink_to_fit();
    fd_ = fd;
    return true;
}

bool Spool::Append(const std::uint8_t* data, std::size_t size) {
    if (fd_ >= 0) {
        if (!WriteAll(fd_, data, size)) return false;
    } else {
        memory_.insert(memory_.end(), data, data + size);
    }
    size_ += size;
    return true;
}

std::int64_t Spool::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    if (offset >= size_) return 0;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(buffer, memory_.data() + offset, count);
        return static_cast<std::int64_t>(count);
    }
    for (;;) {
        ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::vector<std::shared_ptr<PreparedMember>> CompressFiles(
    const std::vector<CompressJob>& jobs, unsigned threads, const std::string& spill_folder,
    const std::function<void(std::size_t job, const PreparedMember& result)>& done) {
    std::vector<std::shared_ptr<PreparedMember>> results(jobs.size());
    for (auto& result : results) result = std::make_shared<PreparedMember>();
    std::vector<bool> finished(jobs.size(), false);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;

    auto worker = [&] {
        for (;;) {
            std::size_t job;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next == jobs.size()) return;
                job = next++;
            }
            Prepare(jobs[job].host_path, spill_folder, *results[job]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished[job] = true;
            }
            changed.notify_all();
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return finished[job]; });
        lock.unlock();
        done(job, *results[job]);
    }
    for (auto& thread : pool) thread.join();
    return results;
}

}  // namespace zkarc::zip
