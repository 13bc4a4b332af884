/*
 * Rebuilds a list of ZIP members by walking the local headers from the front of the file, without
 * the central directory. A signature search finds the first header, and after that each member's
 * computed end gives the place of the next. The same search finds the data descriptor of a member
 * whose header gives no compressed size. The walk stops at the first thing that is not a complete
 * local header, or at a member whose data is cut.
 */
#include "dos/archivers/formats/zip/local_headers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/read_at.h"
#include "dos/archivers/formats/zip/central_directory.h"
#include "dos/archivers/formats/zip/signatures.h"

namespace zkarc::zip {
namespace {

constexpr std::size_t kLocalSize = 30;
// How far into the file the first header is looked for (a self-extractor's
// program comes first).
constexpr std::uint64_t kStubLimit = 1 << 20;

// The offset of the next occurrence of the 4-byte signature at or after
// `from`, or `end` when there is none before it.
std::uint64_t FindSignature(int fd, std::uint64_t from, std::uint64_t end, std::uint32_t signature) {
    std::uint8_t want[4];
    // Lowest byte first, as it lies in the file: 0x04034b50 is looked for as 50 4b 03 04.
    for (int i = 0; i < 4; ++i) want[i] = static_cast<std::uint8_t>(signature >> (8 * i));
    std::vector<std::uint8_t> chunk(64 * 1024 + 3);
    for (std::uint64_t at = from; at < end;) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
        // Fewer than 4 bytes left cannot hold a signature; this also ends the loop after the last
        // chunk. A failed read looks the same to the caller as no match.
        if (count < 4 || !ReadFullyAt(fd, at, chunk.data(), count)) return end;
        auto hit = std::search(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count), std::begin(want),
                               std::end(want));
        if (hit != chunk.begin() + static_cast<std::ptrdiff_t>(count)) {
            return at + static_cast<std::uint64_t>(hit - chunk.begin());
        }
        // A full chunk of 65539 bytes advances 65536, so its last 3 bytes are searched again with
        // the next.
        at += count - 3;  // a signature may straddle two chunks
    }
    return end;
}

}  // namespace

std::vector<LocalEntry> ScanLocalHeaders(int fd) {
    std::vector<LocalEntry> entries;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return entries;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t offset = FindSignature(fd, 0, std::min(file_size, kStubLimit), kLocalSignature);
    while (offset + kLocalSize <= file_size) {
        std::uint8_t header[kLocalSize];
        // In a file over 1 MiB a failed search leaves `offset` at the limit, which passes the
        // loop's size test, so the signature must be checked here too.
        if (!ReadFullyAt(fd, offset, header, sizeof header) || LoadLe32(header) != kLocalSignature) break;
        LocalEntry entry;
        entry.flags = LoadLe16(header + 6);
        entry.method = LoadLe16(header + 8);
        entry.dos_datetime = DosDateTime(LoadLe16(header + 12), LoadLe16(header + 10));
        entry.crc = LoadLe32(header + 14);
        entry.compressed_size = LoadLe32(header + 18);
        entry.size = LoadLe32(header + 22);
        std::size_t name_length = LoadLe16(header + 26), extra_length = LoadLe16(header + 28);
        entry.data_offset = offset + kLocalSize + name_length + extra_length;
        if (entry.data_offset > file_size) break;  // the header itself is cut
        std::vector<std::uint8_t> name_and_extra(name_length + extra_length);
        if (!ReadFullyAt(fd, offset + kLocalSize, name_and_extra.data(), name_and_extra.size())) break;
        entry.raw_name.assign(reinterpret_cast<const char*>(name_and_extra.data()), name_length);
        entry.unicode_name = UnicodePathName(name_and_extra.data() + name_length, extra_length, entry.raw_name);

        std::uint64_t next;
        // An empty member comes this way too: its descriptor is found right at `data_offset`,
        // giving size 0.
        if ((entry.flags & kFlagDataDescriptor) != 0 && entry.compressed_size == 0) {
            std::uint64_t descriptor = FindSignature(fd, entry.data_offset, file_size, kDescriptorSignature);
            std::uint8_t fields[12];
            if (descriptor == file_size || !ReadFullyAt(fd, descriptor + 4, fields, sizeof fields)) {
                entry.cut_short = true;
                entries.push_back(std::move(entry));
                break;
            }
            entry.crc = LoadLe32(fields);
            // Measured, not taken from the descriptor: data at 100 and a descriptor at 350 give
            // 250 bytes, and `next` is 366.
            entry.compressed_size = descriptor - entry.data_offset;
            entry.size = LoadLe32(fields + 8);
            next = descriptor + 16;
        } else {
            next = entry.data_offset + entry.compressed_size;
            if ((entry.flags & kFlagDataDescriptor) != 0) {
                std::uint8_t signature[4];
                bool has_signature = ReadFullyAt(fd, next, signature, 4) && LoadLe32(signature) == kDescriptorSignature;
                // 12 bytes of CRC and sizes, plus 4 if the optional signature is there.
                next += has_signature ? 16 : 12;
            }
        }
        // `compressed_size` keeps the header's claim, so it may reach past the file's end.
        if (entry.data_offset + entry.compressed_size > file_size) {
            entry.cut_short = true;
            entries.push_back(std::move(entry));
            break;
        }
        entries.push_back(std::move(entry));
        offset = next;
    }
    return entries;
}

}  // namespace zkarc::zip
