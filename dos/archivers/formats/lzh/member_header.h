#pragma once
// What an LZH member header says, whatever its level. Names are the bytes
// of the archive (code page 437 on DOS, no declared encoding), with '\'
// between the folders; a folder member has method "-lhd-".
#include <cstdint>
#include <string>

namespace zkarc::lzh {

constexpr std::uint8_t kDosArchiveAttribute = 0x20;

struct MemberHeader {
    std::string method = "-lh5-";
    std::uint64_t packed_size = 0;  // of the data alone, extended headers not counted
    std::uint64_t original_size = 0;
    std::uint32_t dos_datetime = 0;  // DOS date << 16 | DOS time, local time
    std::uint8_t attributes = kDosArchiveAttribute;
    std::uint16_t crc = 0;  // CRC-16 of the original data
    std::string path;       // "SUBDIR\SUBDIR2\HELLO.TXT"
    std::uint8_t os_id = 'M';
    std::uint8_t level = 1;
    std::string link_target;  // a Unix link ("name|target" in -lhd- headers); never followed
};

}  // namespace zkarc::lzh
