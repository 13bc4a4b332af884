#pragma once
// Reading an archive whose central directory is gone (a download cut short,
// a disk that ran full): the members are found from their local headers, in
// the order they lie in the file, as far as the file goes.
//
// Local file header:
//   0  u32  signature 0x04034b50
//   4  u16  version needed              6  u16 general purpose flags
//   8  u16  method                     10  u16 DOS time
//  12  u16  DOS date                   14  u32 CRC-32
//  18  u32  compressed size            22  u32 uncompressed size
//  26  u16  name length                28  u16 extra field length
//  30  name, extra field, then the member's data
// With flag bit 3 the sizes and CRC may be 0 here and follow the data in a
// data descriptor: [u32 0x08074b50] u32 CRC-32, u32 compressed, u32 size.
#include <cstdint>
#include <string>
#include <vector>

namespace zkarc::zip {

struct LocalEntry {
    std::string raw_name;
    std::string unicode_name;  // from a valid Unicode Path field, or empty
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dos_datetime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t data_offset = 0;
    bool cut_short = false;  // its data (or its sizes) lie past the end of the file
};

// Every member from the first local header on; the last one may be cut short.
std::vector<LocalEntry> ScanLocalHeaders(int fd);

}  // namespace zkarc::zip
