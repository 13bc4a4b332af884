#pragma once
// LHarc's member listing (l: names, v: names with their folders).
#include <string>
#include <vector>

#include "dos/archivers/formats/lzh/member_header.h"

namespace zkarc::lharc {

struct ListedMember {
    std::string name;  // UTF-8, '\' between folders
    lzh::MemberHeader header;
};

std::string FormatListing(const std::string& archive, const std::vector<ListedMember>& members, bool with_paths);

}  // namespace zkarc::lharc
