#pragma once
// Where the members of a ZIP lie, checked against one another before any is
// read. The central directory may point many entries at one stretch of
// data (a 100 KB file that expands to gigabytes, with every CRC right), or
// name a member differently from its own local header (a reader that goes
// by the local headers sees other files than one that goes by the
// directory).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/archivers/formats/zip/central_directory.h"

namespace zkarc::zip {

struct MemberRanges {
    // Not empty: the archive must not be read at all, for this reason.
    std::string refusal;
    // "DIR.TXT (its local header says EVIL.TXT)" for each member so named.
    std::vector<std::string> renamed;
    // For each directory entry, where its data begins by its local header
    // (0: no header there).
    std::vector<std::uint64_t> data_at;
};

// `fd` is the archive file; `directory` its central directory as read.
MemberRanges CheckMemberRanges(int fd, const CentralDirectory& directory);

// The same for members kept elsewhere than in a CentralDirectory's
// entries, told one at a time: `count` of them, the local header of
// member i at `header_at(i)` (in the file, the prefix counted), its name
// as its directory entry stores it and its compressed size. Where a local
// header is found, `found(i, data_at)`; data_at of the result stays empty.
struct PlacedMember {
    std::uint64_t header_at = 0;
    std::uint64_t compressed_size = 0;
    std::string_view raw_name;
};
MemberRanges CheckMemberRanges(int fd, std::uint64_t directory_start, std::size_t count,
                               const std::function<PlacedMember(std::size_t)>& member,
                               const std::function<void(std::size_t, std::uint64_t)>& found);

}  // namespace zkarc::zip
