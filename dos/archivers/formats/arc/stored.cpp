// Methods 1 and 2: the bytes as they are. Method 1 differs only in its
// shorter header, which the container reads.
#include <algorithm>

#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

void DecodeStored(ByteSpan packed, ByteStage& out) {
    // In slices, so the last stage can stop a member that is longer than
    // its header says without taking it all first.
    constexpr std::size_t kSlice = 1 << 16;
    for (std::size_t at = 0; at < packed.size(); at += kSlice) {
        std::size_t n = std::min(kSlice, packed.size() - at);
        out.Write(packed.data() + at, n);
    }
}

std::optional<Bytes> EncodeStored(ByteSpan original, std::size_t give_up_at) {
    if (original.size() >= give_up_at) return std::nullopt;
    return Bytes(original.begin(), original.end());
}

}  // namespace zkarc::arc
