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

// Local headers read in order of their place in the file, many at a time:
// one read for the headers of a run of small members that lie within a
// window, instead of two for each (100,000 members were 200,000 reads).
class HeaderWindow {
public:
    HeaderWindow(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    // `length` bytes at `at`, or nullptr when the file ends first; `span`
    // is how far on a fresh read may usefully go.
    bool Holds(std::uint64_t at, std::size_t length) const {
        return at >= start_ && at - start_ <= bytes_.size() && length <= bytes_.size() - (at - start_);
    }
    const std::uint8_t* Bytes(std::uint64_t at, std::size_t length, std::uint64_t span) {
        if (Holds(at, length)) return bytes_.data() + (at - start_);
        if (at > file_size_ || length > file_size_ - at) return nullptr;
        const std::uint64_t count = std::min(std::max<std::uint64_t>(span, length), file_size_ - at);
        bytes_.resize(static_cast<std::size_t>(count));
        start_ = at;
        if (!ReadFullyAt(fd_, at, bytes_.data(), bytes_.size())) {
            bytes_.clear();
            return nullptr;
        }
        return bytes_.data();
    }

private:
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t start_ = 0;
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint64_t kWindow = 64 * 1024;

}  // namespace

MemberRanges CheckMemberRanges(int fd, const CentralDirectory& directory) {
    MemberRanges result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return result;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const std::vector<CentralEntry>& entries = directory.entries;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Most archives list their members in the order they lie in the file.
    auto earlier = [&](std::size_t a, std::size_t b) { return entries[a].local_offset < entries[b].local_offset; };
    if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);
    std::vector<Range> ranges;
    ranges.reserve(entries.size());
    std::vector<std::pair<std::size_t, std::string>> renamed;
    result.data_at.assign(entries.size(), 0);
    HeaderWindow window(fd, file_size);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const CentralEntry& entry = entries[order[k]];
        Range range;
        range.begin = directory.prefix + entry.local_offset;
        // A fresh read takes in the headers that follow, as far as the window goes.
        std::uint64_t span = kLocalSize + entry.raw_name.size();
        for (std::size_t j = k + 1; !window.Holds(range.begin, kLocalSize) && j < order.size(); ++j) {
            const CentralEntry& later = entries[order[j]];
            const std::uint64_t end = directory.prefix + later.local_offset + kLocalSize + later.raw_name.size();
            if (end < range.begin || end - range.begin > kWindow) break;
            span = std::max(span, end - range.begin);
        }
        const std::uint8_t* header = window.Bytes(range.begin, kLocalSize, span);
        // A header that is not there is libzip's to report when the member is read.
        if (header == nullptr || LoadLe32(header) != kLocalSignature) continue;
        const std::size_t name_length = LoadLe16(header + 26), extra_length = LoadLe16(header + 28);
        result.data_at[order[k]] = range.begin + kLocalSize + name_length + extra_length;
        range.end = result.data_at[order[k]] + entry.compressed_size;
        ranges.push_back(range);
        if (const std::uint8_t* name = window.Bytes(range.begin + kLocalSize, name_length, name_length)) {
            const std::string local(reinterpret_cast<const char*>(name), name_length);
            if (local != entry.raw_name) {
                renamed.emplace_back(order[k], dos::Cp437ToUtf8(entry.raw_name) + " (its local header says " +
                                                   dos::Cp437ToUtf8(local) + ")");
            }
        }
    }
    // Named in the directory's order.
    std::sort(renamed.begin(), renamed.end());
    for (auto& [index, text] : renamed) result.renamed.push_back(std::move(text));
    // Members one after another, then the directory: each range must end
    // before the next begins. Info-ZIP's unzip refuses the same archives.
    auto before = [](const Range& a, const Range& b) { return a.begin < b.begin; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), before)) std::sort(ranges.begin(), ranges.end(), before);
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
