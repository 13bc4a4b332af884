#pragma once
// Every ARC and PAK method that packs bits (squeeze, crush, distill;
// crunch reads its own code groups) takes them LSB-first from each byte.
#include <cstdint>
#include <string>

#include "dos/archivers/common/bit_reader.h"
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

using LsbBitReader = BitReader<BitOrder::LsbFirst>;

// n bits (n <= 24); throws CorruptStream where the data ends first.
inline std::uint32_t NeedBits(LsbBitReader& bits, unsigned n, const char* what) {
    std::uint32_t v;
    if (!bits.Read(n, v)) throw CorruptStream(std::string("data ends inside ") + what);
    return v;
}

}  // namespace zkarc::arc
