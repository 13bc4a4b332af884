#pragma once
// ARC/PAK's methods behind the one codec interface (common/codec_io.h): a
// row per method byte, its decoder and, for the methods we write, its
// encoder. Decoders pull the packed bytes and push what they produce; the
// methods that end in RLE90 push into an Rle90Decoder, which pushes on.
// They stop when the sink refuses: the member's own sink refuses once it has
// all the bytes the header declares (trailing padding bits of a squeezed
// member without an end token decode to such bytes). Encoders pull the
// original, push the packed bytes, and give up once they cannot beat the
// size they are told; those that need two passes rewind their source.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "dos/archivers/common/codec_io.h"

namespace zkarc::arc {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

using Codec = CodecRow<std::uint8_t>;

// The table from method byte to codec; nullptr for a method we do not know.
const Codec* FindCodec(std::uint8_t method);

// Each method's entry points, one file each.
CodecResult DecodeStored(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult DecodePacked(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult DecodeSqueezed(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult DecodeOldCrunch(ByteSource& in, ByteSink& out, const CodecParams& params);      // 5
CodecResult DecodeOldCrunchRle(ByteSource& in, ByteSink& out, const CodecParams& params);   // 6
CodecResult DecodeNewHashCrunch(ByteSource& in, ByteSink& out, const CodecParams& params);  // 7
CodecResult DecodeCrunched(ByteSource& in, ByteSink& out, const CodecParams& params);       // 8
CodecResult DecodeSquashed(ByteSource& in, ByteSink& out, const CodecParams& params);       // 9
CodecResult DecodeCrushed(ByteSource& in, ByteSink& out, const CodecParams& params);        // 10
CodecResult DecodeDistilled(ByteSource& in, ByteSink& out, const CodecParams& params);      // 11

CodecResult EncodeStored(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult EncodePacked(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult EncodeSqueezed(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult EncodeCrunched(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult EncodeSquashed(ByteSource& in, ByteSink& out, const CodecParams& params);
// PAK's methods; NoGain, too, where our own decoder would not read the
// result back as it was (pak_encoders.cpp).
CodecResult EncodeCrushed(ByteSource& in, ByteSink& out, const CodecParams& params);
CodecResult EncodeDistilled(ByteSource& in, ByteSink& out, const CodecParams& params);

// Inside the codecs: a stream that cannot be what its method writes (a code
// not yet defined, a tree that loops). Thrown deep in a decoder, turned into
// Damaged at its entry point (Guarded).
class CorruptStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs a codec body, turning CorruptStream and exhausted memory into results.
template <class Body>
CodecResult Guarded(Body&& body) {
    try {
        return body();
    } catch (const CorruptStream& e) {
        return {CodecStatus::Damaged, e.what()};
    } catch (const std::bad_alloc&) {
        return {CodecStatus::Damaged, "out of memory"};
    }
}

}  // namespace zkarc::arc
