#include "dos/archivers/formats/lzh/header_writer.h"

#include <string_view>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"

namespace zkarc::lzh {
namespace {

// Level-1 header, little-endian:
//
//   offset  size  field
//   0       1     H: bytes from offset 2 to the end of the base header
//   1       1     checksum: sum of bytes [2, 2 + H) mod 256
//   2       5     method "-lh5-", "-lh0-", "-lhd-"
//   7       4     packed size: the data AND every extended header
//   11      4     original size
//   15      2     DOS time
//   17      2     DOS date
//   19      1     0x20 (readers take a level-1 header only with this byte here;
//                 the real attribute goes in extended header 0x40)
//   20      1     level: 1
//   21      1     N: length of the name (0 when it is in extended header 0x01)
//   22      N     file name, code page 437, no folder
//   22+N    2     CRC-16 of the original data
//   24+N    1     OS id 'M' (MS-DOS)
//   25+N    2     size of the first extended header, 0 for none
//   27+N          extended headers, each:
//                   [0] type  [1..s-3] data  [s-2..s-1] size of the next one
//                 written here in this order:
//                   0x01 file name   (only when the name does not fit the base)
//                   0x02 folders     (names each followed by 0xFF)
//                   0x40 attribute   (u16, only when it is not 0x20)
//                   0x00 header CRC  (u16 CRC-16 of the whole header, this
//                                     field zero; the last one, next size 0)
constexpr std::size_t kMethod = 2, kPacked = 7, kOriginal = 11, kDateTime = 15, kAttr = 19, kLevel = 20,
                      kNameLength = 21, kName = 22;
constexpr std::size_t kMaxBaseName = 255 - 25;

}  // namespace

std::optional<std::vector<std::uint8_t>> WriteLevel1Header(const MemberHeader& header) {
    if (header.method.size() != 5) return std::nullopt;
    std::string_view path = header.path;
    std::string_view folders, name = path;
    if (auto cut = path.rfind('\\'); cut != std::string_view::npos) {
        folders = path.substr(0, cut);
        name = path.substr(cut + 1);
    }
    const bool name_in_base = name.size() <= kMaxBaseName;
    const std::size_t n = name_in_base ? name.size() : 0;

    std::vector<std::vector<std::uint8_t>> extended;  // type and data of each
    if (!name_in_base) {
        extended.emplace_back(1, 0x01);
        extended.back().insert(extended.back().end(), name.begin(), name.end());
    }
    if (!folders.empty()) {
        std::vector<std::uint8_t> ext{0x02};
        for (char c : folders) ext.push_back(c == '\\' ? 0xFF : static_cast<std::uint8_t>(c));
        ext.push_back(0xFF);
        extended.push_back(std::move(ext));
    }
    if (header.attributes != kDosArchiveAttribute) {
        extended.push_back({0x40, header.attributes, 0x00});
    }
    extended.push_back({0x00, 0x00, 0x00});  // header CRC, filled in below

    std::size_t ext_total = 0;
    for (const auto& ext : extended) {
        if (ext.size() + 2 > 0xFFFF) return std::nullopt;
        ext_total += ext.size() + 2;
    }
    const std::uint64_t packed_with_ext = header.packed_size + ext_total;
    if (packed_with_ext > 0xFFFFFFFFu || header.original_size > 0xFFFFFFFFu) return std::nullopt;

    const std::size_t base = 27 + n;
    std::vector<std::uint8_t> out(base + ext_total, 0);
    out[0] = static_cast<std::uint8_t>(base - 2);
    std::copy(header.method.begin(), header.method.end(), out.begin() + kMethod);
    StoreLe32(&out[kPacked], static_cast<std::uint32_t>(packed_with_ext));
    StoreLe32(&out[kOriginal], static_cast<std::uint32_t>(header.original_size));
    StoreLe32(&out[kDateTime], header.dos_datetime);
    out[kAttr] = kDosArchiveAttribute;
    out[kLevel] = 1;
    out[kNameLength] = static_cast<std::uint8_t>(n);
    if (name_in_base) std::copy(name.begin(), name.end(), out.begin() + kName);
    StoreLe16(&out[kName + n], header.crc);
    out[kName + n + 2] = header.os_id;

    // Each size field announces the extended header after it.
    std::size_t size_at = kName + n + 3;
    std::size_t crc_at = 0;
    for (const auto& ext : extended) {
        StoreLe16(&out[size_at], static_cast<std::uint16_t>(ext.size() + 2));
        std::copy(ext.begin(), ext.end(), out.begin() + size_at + 2);
        if (ext[0] == 0x00) crc_at = size_at + 3;
        size_at += 2 + ext.size();
    }
    // size_at now points at the last next-size field, which stays 0.

    unsigned sum = 0;
    for (std::size_t i = 2; i < base; ++i) sum += out[i];
    out[1] = static_cast<std::uint8_t>(sum);
    StoreLe16(&out[crc_at], Crc16Of(out));
    return out;
}

}  // namespace zkarc::lzh
