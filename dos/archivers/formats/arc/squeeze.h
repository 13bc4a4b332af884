#pragma once
// Method 4, squeezed: a Huffman code over the RLE90 output.
//
//   +--------+----------------------------------+------------------------+
//   | u16 LE | count x (i16 LE zero, i16 LE one)  | codes, LSB-first bits  |
//   | count  | node 0 is the root                | last byte zero-padded  |
//   +--------+----------------------------------+------------------------+
// A child >= 0 is a node index; a child < 0 is the leaf -(value + 1);
// value 256 is SPEOF, the end token. count < 257. arc 5.21q writes no
// SPEOF, so the decoder also stops at the end of the data (or when the
// member has all its bytes); ours always writes it.
#include <array>

#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

struct SqueezeCode {
    std::array<std::int16_t, 2 * 256> nodes{};  // 2 per node
    int node_count = 0;
    std::array<std::uint32_t, 257> code{};  // first bit to send in bit 0
    std::array<std::uint8_t, 257> length{};
    std::uint64_t data_bits = 0;  // for the data it was built from, SPEOF included
    std::size_t EncodedSize() const { return 2 + 4 * static_cast<std::size_t>(node_count) + (data_bits + 7) / 8; }
};

// How often each byte comes in the RLE90 output (256 is SPEOF: once).
using SqueezeCounts = std::array<std::uint64_t, 257>;
void CountForSqueeze(ByteSpan rle_bytes, SqueezeCounts& counts);

// The code for bytes that went through RLE90, from their counts; lengths
// are kept to 16 bits, as DOS decoders expect.
SqueezeCode BuildSqueezeCode(const SqueezeCounts& counts);
SqueezeCode BuildSqueezeCode(ByteSpan rle_bytes);

// Writes a squeezed member piece by piece: the tree, then the codes of
// each RLE90 piece, then SPEOF. Output goes to the sink in large pieces.
class SqueezeWriter {
public:
    SqueezeWriter(const SqueezeCode& code, ByteSink& out);
    bool Put(ByteSpan rle_bytes);
    bool Finish();

private:
    bool Drain(bool all);
    const SqueezeCode& code_;
    ByteSink& out_;
    Bytes buffer_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace zkarc::arc
