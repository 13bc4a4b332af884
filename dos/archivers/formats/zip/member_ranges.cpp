#include "dos/archivers/formats/zip/member_ranges.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/read_at.h"
#include "dos/drives/cp437.h"

namespace zkarc::zip {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;

struct Range {
    std::uint64_t begin = 0, end = 0;  // local header to the end of the data
};

}  // namespace

MemberRanges CheckMemberRanges(int fd, const CentralDirectory& directory) {
    MemberRanges result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return result;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::vector<Range> ranges;
    ranges.reserve(directory.entries.size());
    std::vector<std::uint8_t> name;
    for (const CentralEntry& entry : directory.entries) {
        Range range;
        range.begin = directory.prefix + entry.local_offset;
        std::uint8_t header[kLocalSize];
        // A header that is not there is libzip's to report when the member is read.
        if (range.begin > file_size || !ReadFullyAt(fd, range.begin, header, sizeof header) ||
            LoadLe32(header) != kLocalSignature) {
            continue;
        }
        const std::size_t name_length = LoadLe16(header + 26), extra_length = LoadLe16(header + 28);
        range.end = range.begin + kLocalSize + name_length + extra_length + entry.compressed_size;
        ranges.push_back(range);
        name.resize(name_length);
        if (ReadFullyAt(fd, range.begin + kLocalSize, name.data(), name_length)) {
            const std::string local(name.begin(), name.end());
            if (local != entry.raw_name) {
                result.renamed.push_back(dos::Cp437ToUtf8(entry.raw_name) + " (its local header says " +
                                         dos::Cp437ToUtf8(local) + ")");
            }
        }
    }
    // Members one after another, then the directory: each range must end
    // before the next begins. Info-ZIP's unzip refuses the same archives.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::uint64_t next = i + 1 < ranges.size() ? ranges[i + 1].begin : directory.start;
        if (ranges[i].end > next) {
            result.refusal = "members overlap one another: a possible zip bomb, not read";
            break;
        }
    }
    return result;
}

}  // namespace zkarc::zip
