#pragma once
// The ARC/PAK container. There is no archive header: members follow one
// another, each a header and its data, and a two-byte marker ends them.
//
//  member header (29 bytes; 25 for method 1, which lacks the original size)
//   offset size  field
//   0      1     0x1A, the mark of a header
//   1      1     method: 1-11; 0 is the end marker instead
//   2      13    name, 8.3, NUL-terminated (bytes after the NUL are junk)
//   15     4     u32 LE size of the data that follows the header
//   19     2     u16 LE DOS date
//   21     2     u16 LE DOS time
//   23     2     u16 LE CRC-16 of the original bytes
//   25     4     u32 LE original size
//  end marker: 0x1A 0x00
//  PAK 1.5 and later keep extended records (comments) after the end
//  marker, ending with 0xFE 0x00; readers stop at the marker and so skip
//  them.
// A reader that meets a byte other than 0x1A where a header should be
// scans ahead for the next 0x1A and says so, as arc does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/spool.h"
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

constexpr std::uint8_t kMarker = 0x1A;
constexpr std::size_t kHeaderSize = 29;
constexpr std::size_t kOldHeaderSize = 25;
constexpr std::size_t kNameField = 13;

struct MemberHeader {
    std::uint8_t method = 2;
    std::string name;  // CP437 bytes up to the NUL, at most 12
    std::uint32_t packed_size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t crc = 0;
    std::uint32_t original_size = 0;
    std::uint64_t header_offset = 0;  // where the 0x1A stands
    std::uint64_t data_offset = 0;
    std::uint32_t dos_datetime() const { return DosDateTime(date, time); }
};

// A header in its 29 bytes (method 1 is written as 2; we never write 1).
Bytes EncodeHeader(const MemberHeader& header);

// The members of an archive file as found by one pass over the headers.
struct ArchiveIndex {
    std::vector<MemberHeader> members;
    std::vector<std::string> warnings;  // bad headers skipped
    bool end_marker = false;            // it ends with 0x1A 0x00
    // A header or its data runs past the end of the file; that member is
    // not in `members`; `truncated_name` names it when its header was whole.
    bool truncated = false;
    std::string truncated_name;
};

class ArchiveFile {
public:
    // Throws std::system_error (with the errno) when it cannot be opened.
    explicit ArchiveFile(const std::filesystem::path& path);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    std::uint64_t size() const { return size_; }
    ArchiveIndex Scan() const;
    // The member's data, or false when the file could not be read.
    bool ReadData(const MemberHeader& member, Bytes& data) const;
    // The member's data, pulled as a decoder needs it.
    FileSource DataSource(const MemberHeader& member) const {
        return FileSource(fd_, member.data_offset, member.packed_size);
    }
    // Header and data bytes as they stand, pulled in pieces.
    std::uint64_t RawSize(const MemberHeader& member) const {
        return member.data_offset - member.header_offset + member.packed_size;
    }
    FileSource RawSource(const MemberHeader& member) const {
        return FileSource(fd_, member.header_offset, RawSize(member));
    }
    // Header and data bytes exactly as they stand (copying a member unchanged).
    bool ReadRaw(const MemberHeader& member, Bytes& raw) const;

private:
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Parses one header from bytes in memory (the first byte must be 0x1A);
// nullopt when the bytes do not hold a plausible one. For tests and Scan.
std::optional<MemberHeader> ParseHeader(ByteSpan bytes);

}  // namespace zkarc::arc
