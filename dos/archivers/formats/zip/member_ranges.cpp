#include "dos/archivers/formats/zip/member_ranges.h"
#include "dos/archivers/formats/zip/signatures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/read_at.h"
#include "dos/drives/cp437.h"

namespace zkarc::zip {
namespace {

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
    const std::vector<CentralEntry>& entries = directory.entries;
    std::vector<std::uint64_t> data_at(entries.size(), 0);
    MemberRanges result = CheckMemberRanges(
        fd, directory.start, entries.size(),
        [&](std::size_t i) {
            const CentralEntry& entry = entries[i];
            return PlacedMember{directory.prefix + entry.local_offset, entry.compressed_size, entry.raw_name};
        },
        [&](std::size_t i, std::uint64_t at) { data_at[i] = at; });
    result.data_at = std::move(data_at);
    return result;
}

MemberRanges CheckMemberRanges(int fd, std::uint64_t directory_start, std::size_t count,
                               const std::function<PlacedMember(std::size_t)>& member,
                               const std::function<void(std::size_t, std::uint64_t)>& found) {
    MemberRanges result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return result;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    // Most archives list their members in the order they lie in the file;
    // only the others need an order of their own.
    bool in_order = true;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < count && in_order; ++i) {
        const std::uint64_t at = member(i).header_at;
        in_order = i == 0 || previous <= at;
        previous = at;
    }
    std::vector<std::size_t> order;
    if (!in_order) {
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return member(a).header_at < member(b).header_at; });
    }
    auto nth = [&](std::size_t k) { return in_order ? k : order[k]; };
    std::vector<std::pair<std::size_t, std::string>> renamed;
    HeaderWindow window(fd, file_size);
    // Members one after another, then the directory: each range must end
    // before the next begins, checked as they come in the order of their
    // place in the file. Info-ZIP's unzip refuses the same archives.
    std::optional<Range> last;
    auto overlap = [&result] { result.refusal = "members overlap one another: a possible zip bomb, not read"; };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = nth(k);
        const PlacedMember entry = member(index);
        Range range;
        range.begin = entry.header_at;
        // A fresh read takes in the headers that follow, as far as the window goes.
        std::uint64_t span = kLocalSize + entry.raw_name.size();
        for (std::size_t j = k + 1; !window.Holds(range.begin, kLocalSize) && j < count; ++j) {
            const PlacedMember later = member(nth(j));
            const std::uint64_t end = later.header_at + kLocalSize + later.raw_name.size();
            if (end < range.begin || end - range.begin > kWindow) break;
            span = std::max(span, end - range.begin);
        }
        const std::uint8_t* header = window.Bytes(range.begin, kLocalSize, span);
        // A header that is not there is libzip's to report when the member is read.
        if (header == nullptr || LoadLe32(header) != kLocalSignature) continue;
        const std::size_t name_length = LoadLe16(header + 26), extra_length = LoadLe16(header + 28);
        const std::uint64_t data_at = range.begin + kLocalSize + name_length + extra_length;
        found(index, data_at);
        range.end = data_at + entry.compressed_size;
        if (last && last->end > range.begin && result.refusal.empty()) overlap();
        last = range;
        if (const std::uint8_t* name = window.Bytes(range.begin + kLocalSize, name_length, name_length)) {
            const std::string_view local(reinterpret_cast<const char*>(name), name_length);
            if (local != entry.raw_name) {
                renamed.emplace_back(index, dos::Cp437ToUtf8(entry.raw_name) + " (its local header says " +
                                                dos::Cp437ToUtf8(local) + ")");
            }
        }
    }
    if (last && last->end > directory_start && result.refusal.empty()) overlap();
    // Named in the directory's order.
    std::sort(renamed.begin(), renamed.end());
    for (auto& [index, text] : renamed) result.renamed.push_back(std::move(text));
    return result;
}

}  // namespace zkarc::zip
