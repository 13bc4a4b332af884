#pragma once
// Writing level-1 member headers, the kind LHA 2.x for DOS wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/formats/lzh/member_header.h"

namespace zkarc::lzh {

// The bytes of the header, extended headers included. Nothing when the
// member cannot be described (sizes of 4 GiB or more, a path of 64 KiB).
std::optional<std::vector<std::uint8_t>> WriteLevel1Header(const MemberHeader& header);

// The one byte that ends an archive.
constexpr std::uint8_t kEndOfArchive = 0x00;

}  // namespace zkarc::lzh
