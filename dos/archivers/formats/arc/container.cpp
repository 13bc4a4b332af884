/*
 * Turns member headers into structs and back, and walks an archive on disk to index its members.
 * ArchiveFile holds one read-only descriptor and the size taken at open; its reads go through
 * ReadAt with explicit offsets. Scan has to come first for a given member, since it fills in the
 * header and data offsets that ReadData and ReadRaw rely on. Packed data is handed over as stored,
 * without decoding or checking the CRC.
 */
#include "dos/archivers/formats/arc/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <system_error>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/read_at.h"

namespace zkarc::arc {
namespace {

// Named offsets of the header.
constexpr std::size_t kMethodAt = 1;
constexpr std::size_t kNameAt = 2;
constexpr std::size_t kPackedAt = 15;
constexpr std::size_t kDateAt = 19;
constexpr std::size_t kTimeAt = 21;
constexpr std::size_t kCrcAt = 23;
// Present only in the longer header; for method 1 the member's data already starts before this
// field would end.
constexpr std::size_t kOriginalAt = 25;
// Matches the last row of the codec table; a higher method byte makes ParseHeader reject the
// header, so Scan searches onward.
constexpr std::uint8_t kHighestMethod = 11;

}  // namespace

Bytes EncodeHeader(const MemberHeader& header) {
    Bytes out(kHeaderSize, 0);
    out[0] = kMarker;
    // Method 1 implies the short header, but this function writes the long one with an original
    // size, so it becomes 2, which uses the same decoder.
    out[kMethodAt] = header.method == 1 ? 2 : header.method;
    // Cutting one short of the field leaves a zero from the initial fill as terminator, which
    // ParseHeader insists on.
    std::string name = header.name.substr(0, kNameField - 1);
    std::copy(name.begin(), name.end(), out.begin() + kNameAt);
    StoreLe32(&out[kPackedAt], header.packed_size);
    StoreLe16(&out[kDateAt], header.date);
    StoreLe16(&out[kTimeAt], header.time);
    StoreLe16(&out[kCrcAt], header.crc);
    StoreLe32(&out[kOriginalAt], header.original_size);
    return out;
}

std::optional<MemberHeader> ParseHeader(ByteSpan bytes) {
    if (bytes.size() < 2 || bytes[0] != kMarker) return std::nullopt;
    MemberHeader h;
    h.method = bytes[kMethodAt];
    if (h.method == 0 || h.method > kHighestMethod) return std::nullopt;
    std::size_t need = h.method == 1 ? kOldHeaderSize : kHeaderSize;
    if (bytes.size() < need) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    std::size_t len = 0;
    while (len < kNameField && p[kNameAt + len] != 0) ++len;
    // An empty name, or one that fills the field with no zero, marks the bytes as no real header.
    if (len == 0 || len == kNameField) return std::nullopt;
    h.name.assign(reinterpret_cast<const char*>(p + kNameAt), len);
    h.packed_size = LoadLe32(p + kPackedAt);
    h.date = LoadLe16(p + kDateAt);
    h.time = LoadLe16(p + kTimeAt);
    h.crc = LoadLe16(p + kCrcAt);
    // The old header has no original size; stored data is as long unpacked as packed.
    h.original_size = h.method == 1 ? h.packed_size : LoadLe32(p + kOriginalAt);
    return h;
}

ArchiveFile::ArchiveFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved first because close may overwrite errno. The destructor does not run when a
        // constructor throws, hence the closing by hand.
        int e = errno;
        ::close(fd_);
        throw std::system_error(e, std::generic_category(), path.string());
    }
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw std::system_error(EISDIR, std::generic_category(), path.string());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ArchiveFile::~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
    return ReadFullyAt(fd_, offset, out, size);
}

ArchiveIndex ArchiveFile::Scan() const {
    ArchiveIndex index;
    std::uint64_t at = 0;
    std::uint8_t buf[kHeaderSize];
    while (at < size_) {
        std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, size_ - at));
        if (!ReadAt(at, buf, avail)) break;
        // Tested before ParseHeader, which rejects method 0 and would send the end mark into the
        // search below.
        if (buf[0] == kMarker && avail >= 2 && buf[1] == 0) {
            index.end_marker = true;
            return index;
        }
        auto header = buf[0] == kMarker ? ParseHeader(ByteSpan(buf, avail)) : std::nullopt;
        // Tells a header cut off by the end of the file from a bad one: method 2 with 10 bytes
        // left counts as truncated, not as garbage to skip.
        if (!header && buf[0] == kMarker && avail >= 2 && buf[1] >= 1 && buf[1] <= kHighestMethod &&
            avail < (buf[1] == 1 ? kOldHeaderSize : kHeaderSize)) {
            index.truncated = true;  // the file ends inside a header
            return index;
        }
        if (header) {
            std::uint64_t data_at = at + (header->method == 1 ? kOldHeaderSize : kHeaderSize);
            // The subtraction cannot wrap, as ParseHeader succeeded only with the whole header
            // inside the file.
            if (header->packed_size > size_ - data_at) {
                index.truncated = true;
                index.truncated_name = header->name;
                return index;
            }
            header->header_offset = at;
            header->data_offset = data_at;
            at = data_at + header->packed_size;
            index.members.push_back(std::move(*header));
            continue;
        }
        // Not a header: look for the next mark, as arc does.
        std::uint64_t from = at;
        // Starting one byte on guarantees progress. With a bad header at 50 and the next mark at
        // 60, the chunk starts at 51, i is 9, and 10 bytes are reported skipped.
        std::uint64_t scan = at + 1;
        bool found = false;
        std::uint8_t chunk[4096];
        while (scan < size_ && !found) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, size_ - scan));
            if (!ReadAt(scan, chunk, n)) break;
            for (std::size_t i = 0; i < n; ++i) {
                if (chunk[i] == kMarker) {
                    scan += i;
                    found = true;
                    break;
                }
            }
            if (!found) scan += n;
        }
        index.warnings.push_back("bad header at offset " + std::to_string(from) + ", " + std::to_string(scan - from) +
                                 " bytes skipped");
        // The mark found is only a candidate; the outer loop parses it afresh and may reject it
        // too.
        at = scan;
    }
    return index;
}

// On false the buffer has already been resized, so its contents must not be used.
bool ArchiveFile::ReadData(const MemberHeader& member, Bytes& data) const {
    data.resize(member.packed_size);
    return ReadAt(member.data_offset, data.data(), data.size());
}

bool ArchiveFile::ReadRaw(const MemberHeader& member, Bytes& raw) const {
    // The difference of the offsets is the header's length, so this fits both header sizes and
    // copies the member byte for byte.
    std::uint64_t size = member.data_offset - member.header_offset + member.packed_size;
    raw.resize(static_cast<std::size_t>(size));
    return ReadAt(member.header_offset, raw.data(), raw.size());
}

}  // namespace zkarc::arc
