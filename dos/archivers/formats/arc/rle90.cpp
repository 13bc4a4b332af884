#include "dos/archivers/formats/arc/rle90.h"

#include <cstring>

namespace zkarc::arc {
namespace {
constexpr std::uint8_t kMarker = 0x90;
}

void Rle90Decoder::Write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (after_marker_) {
            after_marker_ = false;
            if (b == 0) {
                out_.Put(kMarker);
            } else {
                for (int k = 1; k < b; ++k) out_.Put(last_);
            }
        } else if (b == kMarker) {
            after_marker_ = true;
        } else {
            out_.Put(b);
            last_ = b;
        }
    }
}

Bytes Rle90Encode(ByteSpan original) {
    Bytes out;
    out.reserve(original.size() + original.size() / 64 + 16);
    const std::uint8_t* p = original.data();
    const std::uint8_t* end = p + original.size();
    while (p < end) {
        std::uint8_t c = *p;
        if (c == kMarker) {
            out.push_back(kMarker);
            out.push_back(0);
            ++p;
            continue;
        }
        const std::uint8_t* run = p + 1;
        while (run < end && *run == c && run - p < 255) ++run;
        std::size_t n = static_cast<std::size_t>(run - p);
        out.push_back(c);
        if (n >= 3) {
            out.push_back(kMarker);
            out.push_back(static_cast<std::uint8_t>(n));
        } else if (n == 2) {
            out.push_back(c);
        }
        p = run;
    }
    return out;
}

void DecodePacked(ByteSpan packed, ByteStage& out) {
    Rle90Decoder rle(out);
    rle.Write(packed.data(), packed.size());
    rle.Finish();
}

std::optional<Bytes> EncodePacked(ByteSpan original, std::size_t give_up_at) {
    Bytes packed = Rle90Encode(original);
    if (packed.size() >= give_up_at) return std::nullopt;
    return packed;
}

}  // namespace zkarc::arc
