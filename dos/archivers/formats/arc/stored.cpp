// Methods 1 and 2: the bytes as they are. Method 1 differs only in its
// shorter header, which the container reads.
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

// In slices, so the member's sink can stop one that is longer than its
// header says without taking it all first.
CodecResult DecodeStored(ByteSource& in, ByteSink& out, const CodecParams&) { return CopyAll(in, out); }

CodecResult EncodeStored(ByteSource& in, ByteSink& out, const CodecParams& params) {
    return CopyAll(in, out, params.give_up_at);
}

}  // namespace zkarc::arc
