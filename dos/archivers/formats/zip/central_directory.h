#pragma once
// The central directory, read ourselves: all an archive opened for reading
// needs of it, and whether anything in it is left to libzip's judgement.
//
// End of central directory record (at the end, before a comment of up to
// 65535 bytes):
//   0  u32  signature 0x06054b50
//   4  u16  number of this disk         6  u16 disk of the central directory
//   8  u16  entries on this disk       10  u16 entries in total
//  12  u32  size of the central dir    16  u32 offset of the central dir
//  20  u16  comment length             22  comment
// Central directory header:
//   0  u32  signature 0x02014b50
//   4  u16  version made by             6  u16 version needed
//   8  u16  general purpose flags      10  u16 method
//  12  u16  DOS time                   14  u16 DOS date
//  16  u32  CRC-32                     20  u32 compressed size
//  24  u32  uncompressed size          28  u16 name length
//  30  u16  extra field length         32  u16 comment length
//  34  u16  disk number start          36  u16 internal attributes
//  38  u32  external attributes        42  u32 local header offset
//  46  name, extra field, comment
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zkarc::zip {

struct CentralEntry {
    std::uint8_t made_by_host = 0;  // high byte of "version made by": 0 MS-DOS, 3 Unix, ...
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dos_datetime = 0;  // date << 16 | time, as stored
    std::uint32_t crc = 0;
    std::uint32_t external_attributes = 0;
    std::string raw_name;
    std::string unicode_name;  // from a valid Info-ZIP Unicode Path field (0x7075), or empty
    // Where the member lies, from the ZIP64 field where 32 bits do not hold it.
    std::uint64_t local_offset = 0;  // of its local header, as stored (before `prefix`)
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
};

struct CentralDirectory {
    // In the order of the central directory; empty when the directory cannot
    // be found or is damaged (libzip then has the last word).
    std::vector<CentralEntry> entries;
    // Bytes before the archive proper that its offsets do not count: the
    // program of a self-extractor made by simply putting the two together.
    std::uint64_t prefix = 0;
    std::uint64_t start = 0;  // where the central directory begins in the file
    std::string comment;      // the archive comment, as stored
    // True when the archive is plainly well made: one end record, ending the
    // file with its comment; everything on one disk; every entry where the
    // directory's size says, every extra field whole, a Zip64 field exactly
    // where 32 bits did not hold a figure; names flagged UTF-8 valid UTF-8
    // and none with a NUL. Anything else is for libzip to judge, as it
    // judged every archive before.
    bool well_formed = false;
};
CentralDirectory ReadCentralDirectory(const std::string& path);
// The same from an open file; its offset is left alone (pread).
CentralDirectory ReadCentralDirectory(int fd);
// The entries one at a time, as they are read, instead of all of them held
// at once: `each` sees the same object every time (copy what is to be
// kept), and stops the reading by returning false. The result then has no
// entries; it is well formed only when every entry was read and the
// whatever `each` was shown before). `expect`, when given, hears first how
// many entries may come (no more than the directory has room for).
CentralDirectory ReadCentralDirectory(int fd, const std::function<bool(const CentralEntry&)>& each,
                                      const std::function<void(std::size_t)>& expect = {});

// The name in an Info-ZIP Unicode Path extra field (0x7075: u8 version 1,
// u32 CRC-32 of the header's own name, the UTF-8 name), when the field is
// there and its CRC matches `raw_name`; otherwise empty.
std::string UnicodePathName(const std::uint8_t* extra, std::size_t length, const std::string& raw_name);

// Whether the bytes are UTF-8: a lead byte and its continuation bytes each.
bool IsValidUtf8(std::string_view text);

}  // namespace zkarc::zip
