#include "dos/archivers/formats/zip/central_directory.h"
#include "dos/archivers/formats/zip/signatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/read_at.h"

namespace zkarc::zip {
namespace {

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// The ZIP64 field holds, in this order, each of original size, compressed
// size and local header offset whose 32-bit field is all ones.
void ApplyZip64(const std::uint8_t* extra, std::size_t length, bool size_in_field, CentralEntry& entry) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::uint16_t id = LoadLe16(extra + at);
        const std::uint16_t size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) return;
        if (id == kZip64Field) {
            const std::uint8_t* data = extra + at + 4;
            std::size_t used = 0;
            if (size_in_field) used += 8;
            if (entry.compressed_size == kZip64Marker && used + 8 <= size) {
                entry.compressed_size = LoadLe64(data + used);
                used += 8;
            }
            if (entry.local_offset == kZip64Marker && used + 8 <= size) entry.local_offset = LoadLe64(data + used);
            return;
        }
        at += 4 + size;
    }
}

// The original size from the ZIP64 field: its first figure.
std::uint64_t Zip64Size(const std::uint8_t* extra, std::size_t length) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::uint16_t id = LoadLe16(extra + at);
        const std::uint16_t size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == kZip64Field && size >= 8) return LoadLe64(extra + at + 4);
        at += 4 + size;
    }
    return kZip64Marker;
}

// Fields one after another, filling the extra data exactly; a ZIP64 field
// holding exactly the `wide` figures the header left to it, and none
// when it left none.
bool ExtraFieldsWhole(const std::uint8_t* extra, std::size_t length, unsigned wide) {
    std::size_t at = 0;
    bool zip64 = false;
    while (at + 4 <= length) {
        const std::uint16_t id = LoadLe16(extra + at);
        const std::uint16_t size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) return false;
        if (id == kZip64Field) {
            if (zip64 || (wide > 0 && size != 8 * wide)) return false;
            zip64 = true;
        }
        at += 4 + size;
    }
    return at == length && (wide == 0 || zip64);
}

// libzip refuses the whole archive when a name or comment flagged UTF-8
// is not, and takes control characters other than tab, CR and LF for a
// sign that it is not.
bool FlaggedTextReadable(std::string_view text) {
    return IsValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
           });
}

// The central directory, read a piece at a time rather than held whole
// beside the entries made of it.
class DirectoryBytes {
public:
    DirectoryBytes(int fd, std::uint64_t start, std::uint64_t size) : fd_(fd), start_(start), size_(size) {}
    // `length` bytes at `at` in the directory; nullptr past its end or when
    // a read fails (failed() then says so).
    const std::uint8_t* Bytes(std::uint64_t at, std::size_t length) {
        if (at > size_ || length > size_ - at) return nullptr;
        if (at < held_at_ || at + length > held_at_ + bytes_.size()) {
            constexpr std::size_t kPiece = 256 << 10;
            bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kPiece, length), size_ - at)));
            held_at_ = at;
            if (!ReadFullyAt(fd_, start_ + at, bytes_.data(), bytes_.size())) {
                failed_ = true;
                bytes_.clear();
                return nullptr;
            }
        }
        return bytes_.data() + (at - held_at_);
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    std::uint64_t start_, size_;
    std::uint64_t held_at_ = 0;
    std::vector<std::uint8_t> bytes_;
    bool failed_ = false;
};

}  // namespace

std::string UnicodePathName(const std::uint8_t* extra, std::size_t length, const std::string& raw) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        std::uint16_t id = LoadLe16(extra + at);
        std::uint16_t size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) break;
        const std::uint8_t* data = extra + at + 4;
        if (id == kUnicodePathField && size >= 5 && data[0] == 1) {
            if (Crc32(raw) == LoadLe32(data + 1))
                return std::string(reinterpret_cast<const char*>(data + 5), size - 5u);
        }
        at += 4 + size;
    }
    return {};
}

CentralDirectory ReadCentralDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    CentralDirectory result = ReadCentralDirectory(fd);
    ::close(fd);
    return result;
}

using EntryVisitor = std::function<bool(const CentralEntry&)>;

// `reserve` hears how many entries are to come (no more than the directory
// has room for); `whole` says whether every one was read.
static CentralDirectory Parse(int fd, const std::function<void(std::size_t)>& reserve, const EntryVisitor& each,
                              bool& whole) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    if (file_size < kEndSize) return {};
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 65535 + kEndSize));
    std::vector<std::uint8_t> tail(tail_size);
    if (!ReadFullyAt(fd, file_size - tail_size, tail.data(), tail_size)) return {};
    std::size_t end = tail_size - kEndSize + 1;
    bool found = false;
    while (end-- > 0) {
        if (LoadLe32(&tail[end]) == kEndSignature) {
            found = true;
            break;
        }
    }
    if (!found) return {};
    // Readers that look for the end record from the front would find
    // another one first: the archive is not plain.
    bool well_formed = end + kEndSize + LoadLe16(&tail[end + 20]) == tail_size && LoadLe16(&tail[end + 4]) == 0 &&
                       LoadLe16(&tail[end + 6]) == 0 && LoadLe16(&tail[end + 8]) == LoadLe16(&tail[end + 10]);
    for (std::size_t at = 0; well_formed && at < end; ++at) {
        if (LoadLe32(&tail[at]) == kEndSignature) well_formed = false;
    }
    std::uint64_t count = LoadLe16(&tail[end + 10]);
    std::uint64_t directory_size = LoadLe32(&tail[end + 12]);
    std::uint64_t directory_offset = LoadLe32(&tail[end + 16]);
    // A self-extractor's stub shifts every offset by its own length; the
    // directory then ends where the end record begins.
    std::uint64_t end_position = file_size - tail_size + end;
    // More than 65,535 members (or a directory past 4 GB): the Zip64 end
    // record, found through its locator just before the end record, has
    // the real figures, and the directory ends where that record begins.
    const bool marked = count == 0xFFFF || directory_size == 0xFFFFFFFFu || directory_offset == 0xFFFFFFFFu;
    const bool located = end >= kLocatorSize && LoadLe32(&tail[end - kLocatorSize]) == kZip64LocatorSignature;
    if (marked && !located) well_formed = false;
    if (located) {
        const std::uint8_t* locator = &tail[end - kLocatorSize];
        std::uint8_t record[kZip64EndSize];
        const std::uint64_t at = LoadLe64(locator + 8);
        const bool readable = at + kZip64EndSize <= end_position - kLocatorSize &&
                              ReadFullyAt(fd, at, record, kZip64EndSize) && LoadLe32(record) == kZip64EndSignature;
        // Each 32-bit figure either says "see the Zip64 record" or agrees with it.
        auto agrees = [](std::uint64_t narrow, std::uint64_t marker, std::uint64_t wide) {
            return narrow == marker || narrow == wide;
        };
        if (!readable || LoadLe32(locator + 4) != 0 || LoadLe32(locator + 16) != 1 || LoadLe64(record + 4) != 44 ||
            LoadLe32(record + 16) != 0 || LoadLe32(record + 20) != 0 ||
            LoadLe64(record + 24) != LoadLe64(record + 32) || at + kZip64EndSize + kLocatorSize != end_position ||
            !agrees(count, 0xFFFF, LoadLe64(record + 32)) ||
            !agrees(directory_size, 0xFFFFFFFFu, LoadLe64(record + 40)) ||
            !agrees(directory_offset, 0xFFFFFFFFu, LoadLe64(record + 48))) {
            well_formed = false;
        }
        if (readable && (marked || well_formed)) {
            count = LoadLe64(record + 32);
            directory_size = LoadLe64(record + 40);
            directory_offset = LoadLe64(record + 48);
            end_position = at;
        }
    }
    if (directory_size > end_position) return {};
    const std::uint64_t start = end_position - directory_size;
    if (directory_offset > start) return {};
    CentralDirectory result;
    result.prefix = start - directory_offset;
    result.start = start;
    const std::size_t comment_at = end + kEndSize;
    result.comment.assign(reinterpret_cast<const char*>(&tail[comment_at]),
                          std::min<std::size_t>(LoadLe16(&tail[end + 20]), tail_size - comment_at));
    std::vector<std::uint8_t>().swap(tail);

    DirectoryBytes directory(fd, start, directory_size);
    // No more entries than the directory has room for, whatever the count says.
    reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directory_size / kCentralSize)));
    std::uint64_t at = 0;
    // One entry, its strings' room used again for the next.
    CentralEntry entry;
    auto damaged = [&result] {
        CentralDirectory left;
        left.prefix = result.prefix;
        return left;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* header = directory.Bytes(at, kCentralSize);
        if (directory.failed()) return {};
        if (header == nullptr || LoadLe32(header) != kCentralSignature) return damaged();
        std::size_t name_length = LoadLe16(header + 28);
        std::size_t extra_length = LoadLe16(header + 30);
        std::size_t comment_length = LoadLe16(header + 32);
        std::size_t total = kCentralSize + name_length + extra_length + comment_length;
        header = directory.Bytes(at, total);
        if (directory.failed()) return {};
        if (header == nullptr) return damaged();
        const std::uint8_t* extra = header + kCentralSize + name_length;
        entry.made_by_host = header[5];
        entry.flags = LoadLe16(header + 8);
        entry.method = LoadLe16(header + 10);
        entry.dos_datetime = DosDateTime(LoadLe16(header + 14), LoadLe16(header + 12));
        entry.crc = LoadLe32(header + 16);
        entry.raw_name.assign(reinterpret_cast<const char*>(header + kCentralSize), name_length);
        entry.unicode_name = UnicodePathName(extra, extra_length, entry.raw_name);
        entry.compressed_size = LoadLe32(header + 20);
        entry.size = LoadLe32(header + 24);
        entry.external_attributes = LoadLe32(header + 38);
        entry.local_offset = LoadLe32(header + 42);
        const unsigned wide = (entry.size == kZip64Marker) + (entry.compressed_size == kZip64Marker) +
                              (entry.local_offset == kZip64Marker);
        if (wide > 0) {
            ApplyZip64(extra, extra_length, entry.size == kZip64Marker, entry);
            if (entry.size == kZip64Marker) entry.size = Zip64Size(extra, extra_length);
        }
        if (well_formed) {
            const std::string_view comment(reinterpret_cast<const char*>(extra + extra_length), comment_length);
            well_formed = LoadLe16(header + 34) == 0 && ExtraFieldsWhole(extra, extra_length, wide) &&
                          entry.raw_name.find('\0') == std::string::npos &&
                          ((entry.flags & kFlagUtf8) == 0 ||
                           (FlaggedTextReadable(entry.raw_name) && FlaggedTextReadable(comment)));
        }
        if (!each(entry)) return damaged();
        at += total;
    }
    whole = true;
    result.well_formed = well_formed && at == directory_size;
    return result;
}

CentralDirectory ReadCentralDirectory(int fd, const EntryVisitor& each,
                                      const std::function<void(std::size_t)>& expect) {
    bool whole = false;
    return Parse(
        fd,
        [&](std::size_t count) {
            if (expect) expect(count);
        },
        each, whole);
}

CentralDirectory ReadCentralDirectory(int fd) {
    std::vector<CentralEntry> entries;
    bool whole = false;
    CentralDirectory result = Parse(
        fd, [&](std::size_t count) { entries.reserve(count); },
        [&](const CentralEntry& entry) {
            entries.push_back(entry);
            return true;
        },
        whole);
    if (whole) result.entries = std::move(entries);
    return result;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace zkarc::zip
