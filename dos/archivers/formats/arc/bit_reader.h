#pragma once
// Every ARC and PAK method that packs bits (squeeze, crush, distill;
// crunch reads its own code groups) takes them LSB-first from each byte,
// pulled from the member's data.
#include <cstdint>
#include <string>

#include "dos/archivers/common/bit_reader.h"
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

using LsbBitReader = BitReader<BitOrder::LsbFirst, PullFrom>;

// n bits (n <= 24); throws CorruptStream where the data ends first.
inline std::uint32_t NeedBits(LsbBitReader& bits, unsigned n, const char* what) {
    std::uint32_t v;
    if (!bits.Read(n, v))
        throw CorruptStream(bits.read_error() ? std::string("read error") : std::string("data ends inside ") + what);
    return v;
}

}  // namespace zkarc::arc
