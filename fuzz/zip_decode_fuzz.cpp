// Any bytes as the data of a shrunk (1) or imploded (6) ZIP member, the
// methods of PKZIP 1.x that our own decoders read: a status, never a crash,
// a hang or output past the size the header declares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/archivers/formats/zip/codec.h"

namespace {

class MemorySource final : public zkarc::zip::ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, size_ - position_, piece_});
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, position_ = 0, piece_;
};

std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void Decode(bool implode, std::uint16_t flags, std::uint64_t declared, const std::uint8_t* data, std::size_t size,
            std::size_t piece) {
    MemorySource source(data, size, piece);
    std::uint64_t produced = 0;
    zkarc::CallSink sink([&](const std::uint8_t*, std::size_t n) {
        produced += n;
        return true;
    });
    const zkarc::CodecParams params{declared, flags};
    const zkarc::CodecResult result =
        implode ? zkarc::zip::Explode(source, sink, params) : zkarc::zip::Unshrink(source, sink, params);
    if (produced > declared) std::abort();
    if (result.status == zkarc::CodecStatus::Done && produced != declared) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A whole ZIP file (the era's archives as seeds): its first member, as
    // its local header describes it, whatever the method byte says.
    if (size >= 30 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
        const std::uint16_t flags = static_cast<std::uint16_t>(Le(data + 6, 2));
        const std::uint16_t method = static_cast<std::uint16_t>(Le(data + 8, 2));
        const std::size_t start = 30 + Le(data + 26, 2) + Le(data + 28, 2);
        if (start <= size) {
            const std::size_t packed = std::min<std::size_t>(Le(data + 18, 4), size - start);
            const std::uint64_t declared = std::min<std::uint64_t>(Le(data + 22, 4), 1u << 22);
            Decode(method != 1, flags, declared, data + start, packed, 4096);
        }
        return 0;
    }
    if (size < 4) return 0;
    // Byte 0: the method and the implode flags (8K dictionary, 3 trees);
    // bytes 1-2: the declared size; byte 3: how the data arrives in pieces.
    const bool implode = data[0] & 1;
    const std::uint16_t flags = static_cast<std::uint16_t>(data[0] & 6);
    const std::uint64_t declared = (static_cast<std::uint64_t>(data[1]) << 8 | data[2]) * 61;
    Decode(implode, flags, declared, data + 4, size - 4, 1 + data[3] * 64u);
    return 0;
}
