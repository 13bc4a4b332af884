// Any bytes as an LZH archive, walked the way LHarc walks one: the first
// header found (after a self-extractor's program, if any), each header of
// level 0, 1 or 2 read, each member's data unpacked with its own method
// up to its declared size. Damage ends in a status, never a crash, a hang
// or an allocation sized by a header field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "dos/archivers/formats/lzh/header_reader.h"
#include "dos/archivers/formats/lzh/member_decoder.h"

namespace {

constexpr std::uint64_t kOutputLimit = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zkarc::lzh::ArchiveBytes bytes = [&](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t n = std::min<std::uint64_t>(buffer.size(), size - offset);
        std::memcpy(buffer.data(), data + offset, n);
        return n;
    };
    std::uint64_t offset = zkarc::lzh::FirstHeaderOffset(bytes, size);
    for (int members = 0; members < 64; ++members) {
        const zkarc::lzh::HeaderRead read = zkarc::lzh::ReadHeaderAt(bytes, size, offset);
        if (read.status != zkarc::lzh::HeaderRead::Status::Member) break;
        if (read.next_offset <= offset) std::abort();  // the walk must move on
        if (read.data_offset > size) std::abort();
        const zkarc::lzh::MemberHeader& header = read.header;
        const std::uint64_t available = std::min<std::uint64_t>(header.packed_size, size - read.data_offset);
        zkarc::MemorySource source(std::span(data + read.data_offset, static_cast<std::size_t>(available)));
        std::uint64_t produced = 0;
        const std::uint64_t limit = std::min<std::uint64_t>(header.original_size, kOutputLimit);
        zkarc::CountSink counted;
        const auto result = zkarc::lzh::Unpack(header.method, source, limit, counted);
        produced = counted.count;
        if (produced > limit) std::abort();
        if (result.status == zkarc::lzh::UnpackResult::Status::Done && result.length != produced) std::abort();
        offset = read.next_offset;
    }
    return 0;
}
