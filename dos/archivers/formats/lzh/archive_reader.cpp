/*
 * Opens an LZH archive, lists its members and gives out their bytes, unpacked or raw. Open checks
 * the file and hands its descriptor to the constructor, which scans all the headers at once and
 * records the members, any damage and any skipped bytes. Unpacking later uses the offsets and
 * sizes found in that scan. File reads go through ReadAt, which takes an explicit offset, so the
 * calls share no file position. The reader owns the descriptor and closes it when destroyed.
 */
#include "dos/archivers/formats/lzh/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>
#include <utility>

namespace zkarc::lzh {
namespace {
constexpr std::size_t kReadChunk = 1 << 16;

// What may stand before the first header of a self-extracting archive: a
// DOS or Windows program, a Linux one, an Amiga one.
bool StartsWithProgram(const ArchiveBytes& bytes) {
    std::uint8_t head[4] = {};
    // A file of fewer than four bytes does not count as a program, even if it starts with MZ.
    if (bytes(0, head) != sizeof head) return false;
    return (head[0] == 'M' && head[1] == 'Z') ||
           (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (head[0] == 0 && head[1] == 0 && head[2] == 0x03 && head[3] == 0xF3);
}

}  // namespace

std::optional<ArchiveReader> ArchiveReader::Open(const std::filesystem::path& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory can be opened for reading, so it is told apart by its mode here; other
        // things that are not regular files give EINVAL. errno is taken before close can change
        // it.
        error = fd < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    return ArchiveReader(fd, static_cast<std::uint64_t>(st.st_size));
}

ArchiveReader::ArchiveReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {
    // Headers are read in a few small pieces each; one read of the next
    // 64 KiB serves them, and the headers of many small members with them.
    std::vector<std::uint8_t> cache;
    std::uint64_t cache_at = 0;
    const ArchiveBytes bytes = [&](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::size_t {
        if (buffer.size() > kReadChunk) return ReadAt(offset, buffer);
        // A request must lie wholly inside the cache, otherwise the cache is refilled from the
        // request's own offset. The cache starts out empty, so the first request for any bytes
        // fills it.
        if (offset < cache_at || offset + buffer.size() > cache_at + cache.size()) {
            cache.resize(kReadChunk);
            // Shrunk to what was really read, so near the end of the file the caller gets a short
            // count: 30 bytes asked for at offset 90 of a 100-byte file give 10.
            cache.resize(ReadAt(offset, cache));
            cache_at = offset;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), cache_at + cache.size() - offset));
        std::copy_n(cache.begin() + static_cast<std::ptrdiff_t>(offset - cache_at), n, buffer.begin());
        return n;
    };
    std::uint64_t offset = FirstHeaderOffset(bytes, size_);
    // Anything else before the first header is a damaged one (its member is
    // lost), as pkunpak says of bytes it skips.
    if (offset > 0 && !StartsWithProgram(bytes)) {
        skipped_ = "bad header at offset 0, " + std::to_string(offset) + " bytes skipped";
    }
    for (;;) {
        HeaderRead read = ReadHeaderAt(bytes, size_, offset);
        if (read.status == HeaderRead::Status::End) {
            // The end of the file where the end-of-archive byte should be:
            // the members after this point, if there were any, are gone.
            if (offset >= size_ && size_ > 0) damage_ = kEndsBeforeEndMark;
            break;
        }
        // The scan stops at the first header it cannot use. Members found so far stay listed, and
        // the path, as far as it was read, is kept to name the one that failed.
        if (read.status == HeaderRead::Status::Damaged || read.status == HeaderRead::Status::Unsupported) {
            unsupported_ = read.status == HeaderRead::Status::Unsupported;
            damage_ = read.why;
            damaged_member_ = read.header.path;
            break;
        }
        offset = read.next_offset;
        members_.push_back(std::move(read));
    }
}

ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      members_(std::move(other.members_)),
      damage_(std::move(other.damage_)),
      damaged_member_(std::move(other.damaged_member_)),
      unsupported_(other.unsupported_),
      skipped_(std::move(other.skipped_)) {}

ArchiveReader::~ArchiveReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads until the buffer is full, going on after partial reads and interrupted calls. A short
// count means the end of the file or a read error; callers cannot tell which.
std::size_t ArchiveReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A member's packed bytes. liblhasa asks for small pieces, served from a
// buffer of our own; our decoder asks for large ones, read straight into
// its buffer.
class MemberData final : public ByteSource {
public:
    MemberData(const ArchiveReader& reader, std::uint64_t offset, std::uint64_t length)
        : reader_(reader), start_(offset), next_(offset), end_(offset + length) {}
    std::ptrdiff_t Read(std::uint8_t* to, std::size_t size) override {
        const std::span<std::uint8_t> rest(to, size);
        // Going round the buffer is allowed only when it is used up, or its remaining bytes would
        // come out after later ones.
        if (used_ == have_ && size >= kReadChunk) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - next_));
            const std::size_t got = want == 0 ? 0 : reader_.ReadAt(next_, rest.first(want));
            next_ += got;
            return static_cast<std::ptrdiff_t>(got);
        }
        if (used_ == have_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, end_ - next_));
            if (want == 0) return 0;
            // Allocated on first need, so a decoder that asks only for large pieces never pays for
            // it.
            if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
            have_ = reader_.ReadAt(next_, std::span(buffer_.get(), want));
            used_ = 0;
            // next_ counts what was read from the file, including bytes still waiting in the
            // buffer.
            next_ += have_;
            if (have_ == 0) return 0;
        }
        // May give less than asked before the end: with 10 bytes left in the buffer, a request for
        // 100 gets 10, and the next call refills. Only 0 means there is no more.
        const std::size_t n = std::min(size, have_ - used_);
        std::copy_n(buffer_.get() + used_, n, to);
        used_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool Rewind() override {
        // Buffered bytes must go too, or they would be served ahead of the member's start.
        have_ = used_ = 0;
        next_ = start_;
        return true;
    }

private:
    const ArchiveReader& reader_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t have_ = 0, used_ = 0;
    std::uint64_t start_, next_, end_;
};

// Each call has a MemberData of its own, so unpacking one member does not move the place of
// another.
UnpackResult ArchiveReader::Unpack(const HeaderRead& member, const UnpackedSink& sink) const {
    MemberData source(*this, member.data_offset, member.header.packed_size);
    CallSink out([&](const std::uint8_t* data, std::size_t size) { return sink(std::span(data, size)); });
    return lzh::Unpack(member.header.method, source, member.header.original_size, out);
}

UnpackResult ArchiveReader::UnpackFrom(const HeaderRead& member, std::span<const std::uint8_t> packed,
                                       const UnpackedSink& sink) const {
    // Cut to the member's packed size, so bytes that follow it in the span do not reach the
    // decoder. A shorter span is passed on as it is.
    MemorySource source(packed.first(std::min<std::uint64_t>(packed.size(), member.header.packed_size)));
    CallSink out([&](const std::uint8_t* data, std::size_t size) { return sink(std::span(data, size)); });
    return lzh::Unpack(member.header.method, source, member.header.original_size, out);
}

// Copies raw bytes in pieces of up to 64 KiB: 150000 bytes go out as 65536, 65536 and 18928. False
// means a short read or a refusing sink, and pieces sent before that stay sent. A length of 0
// succeeds without calling the sink.
bool ArchiveReader::CopyBytes(std::uint64_t offset, std::uint64_t length, const UnpackedSink& sink) const {
    std::vector<std::uint8_t> buffer(kReadChunk);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, length));
        const std::size_t got = ReadAt(offset, std::span(buffer.data(), want));
        // A short piece is dropped whole, not passed on in part.
        if (got != want) return false;
        if (!sink(std::span<const std::uint8_t>(buffer.data(), got))) return false;
        offset += got;
        length -= got;
    }
    return true;
}

}  // namespace zkarc::lzh
