#include "dos/archivers/formats/zip/central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/read_at.h"

namespace zkarc::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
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

CentralDirectory ReadCentralDirectory(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    long file_size = static_cast<long>(info.st_size);
    if (file_size < static_cast<long>(kEndSize)) return {};
    std::size_t tail_size = std::min<std::size_t>(static_cast<std::size_t>(file_size), 65535 + kEndSize);
    std::vector<std::uint8_t> tail(tail_size);
    if (!ReadFullyAt(fd, static_cast<std::uint64_t>(file_size) - tail_size, tail.data(), tail_size)) return {};
    std::size_t end = tail_size - kEndSize + 1;
    bool found = false;
    while (end-- > 0) {
        if (LoadLe32(&tail[end]) == kEndSignature) {
            found = true;
            break;
        }
    }
    if (!found) return {};
    std::uint64_t count = LoadLe16(&tail[end + 10]);
    std::uint64_t directory_size = LoadLe32(&tail[end + 12]);
    std::uint64_t directory_offset = LoadLe32(&tail[end + 16]);
    // A self-extractor's stub shifts every offset by its own length; the
    // directory then ends where the end record begins.
    long end_position = file_size - static_cast<long>(tail_size) + static_cast<long>(end);
    // More than 65,535 members (or a directory past 4 GB): the Zip64 end
    // record, found through its locator just before the end record, has
    // the real figures, and the directory ends where that record begins.
    if (count == 0xFFFF || directory_size == 0xFFFFFFFFu || directory_offset == 0xFFFFFFFFu) {
        if (end >= kLocatorSize && LoadLe32(&tail[end - kLocatorSize]) == kLocatorSignature) {
            std::uint8_t record[kZip64EndSize];
            const std::uint64_t at = LoadLe64(&tail[end - kLocatorSize + 8]);
            if (at + kZip64EndSize <= static_cast<std::uint64_t>(end_position - static_cast<long>(kLocatorSize)) &&
                ReadFullyAt(fd, at, record, kZip64EndSize) && LoadLe32(record) == kZip64EndSignature) {
                count = LoadLe64(record + 32);
                directory_size = LoadLe64(record + 40);
                directory_offset = LoadLe64(record + 48);
                end_position = static_cast<long>(at);
            }
        }
    }
    if (directory_size > static_cast<std::uint64_t>(end_position)) return {};
    long start = end_position - static_cast<long>(directory_size);
    if (directory_offset > static_cast<std::uint64_t>(start)) return {};
    CentralDirectory result;
    result.prefix = static_cast<std::uint64_t>(start - static_cast<long>(directory_offset));
    result.start = static_cast<std::uint64_t>(start);

    std::vector<std::uint8_t> directory(directory_size);
    if (!ReadFullyAt(fd, static_cast<std::uint64_t>(start), directory.data(), directory_size)) return {};
    std::vector<CentralEntry>& entries = result.entries;
    // No more entries than the directory has room for, whatever the count says.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directory_size / kCentralSize)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + kCentralSize > directory.size() || LoadLe32(&directory[at]) != kCentralSignature) {
            return {{}, result.prefix};
        }
        const std::uint8_t* header = &directory[at];
        std::size_t name_length = LoadLe16(header + 28);
        std::size_t extra_length = LoadLe16(header + 30);
        std::size_t comment_length = LoadLe16(header + 32);
        std::size_t total = kCentralSize + name_length + extra_length + comment_length;
        if (at + total > directory.size()) return {{}, result.prefix};
        CentralEntry entry;
        entry.made_by_host = header[5];
        entry.flags = LoadLe16(header + 8);
        entry.dos_datetime = DosDateTime(LoadLe16(header + 14), LoadLe16(header + 12));
        entry.raw_name.assign(reinterpret_cast<const char*>(header + kCentralSize), name_length);
        entry.unicode_name = UnicodePathName(header + kCentralSize + name_length, extra_length, entry.raw_name);
        entry.compressed_size = LoadLe32(header + 20);
        entry.local_offset = LoadLe32(header + 42);
        if (entry.compressed_size == kZip64Marker || entry.local_offset == kZip64Marker) {
            ApplyZip64(header + kCentralSize + name_length, extra_length, LoadLe32(header + 24) == kZip64Marker, entry);
        }
        entries.push_back(std::move(entry));
        at += total;
    }
    return result;
}

}  // namespace zkarc::zip
