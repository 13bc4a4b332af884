#pragma once
// The decoders of the ZIP methods that libzip does not read (shrink,
// implode, and LZMA, zstd and xz, which Debian's libzip leaves out), behind
// the one codec interface (common/codec_io.h): each pulls the raw member
// data (as stored, after the local header) and pushes the decoded bytes.
// A decoder stops after exactly `params.size` bytes of output; it never
// allocates by a size read from the archive, so a header promising
// terabytes costs nothing until the data is there.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "dos/archivers/common/bit_reader.h"
#include "dos/archivers/common/codec_io.h"

namespace zkarc::zip {

using zkarc::ByteSource;

// Where libzip and our own readers hand member bytes.
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Shrink and implode store their bits LSB-first, pulled from the member's
// data through a chunk the decoder owns.
using BitReader = zkarc::BitReader<BitOrder::LsbFirst, PullFrom>;
inline constexpr std::size_t kBitChunk = 16384;

using Codec = CodecRow<std::uint16_t>;
// The row of a method this program reads itself, or nullptr.
const Codec* FindCodec(std::uint16_t method);

// Method 1.
CodecResult Unshrink(ByteSource& in, ByteSink& out, const CodecParams& params);
// Method 6. The general purpose flags say the dictionary size (bit 1: 8K,
// else 4K) and whether a literal tree is present (bit 2: three trees).
CodecResult Explode(ByteSource& in, ByteSink& out, const CodecParams& params);
// Methods 14, 93, 95, through liblzma and libzstd (modern_methods.cpp).
CodecResult DecodeLzma(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult DecodeZstd(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult DecodeXz(ByteSource& in, ByteSink& out, const CodecParams& params);

}  // namespace zkarc::zip
