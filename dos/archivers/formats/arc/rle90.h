#pragma once
// RLE90, the run-length layer under methods 3, 4, 6, 7, 8 and 10:
//   c 0x90 n   the byte c repeated n times in all (n counts the c already sent)
//   0x90 0x00  one literal 0x90
// A literal 0x90 does not become the byte a later repeat repeats: arc and
// nomarch both repeat the byte before it, so the encoder never writes a
// repeat after a literal 0x90. The decoder's state carries across Write
// calls, so a code may be split between two buffers.
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

class Rle90Decoder final : public ByteStage {
public:
    explicit Rle90Decoder(ByteStage& next) : out_(next) {}
    void Write(const std::uint8_t* data, std::size_t size) override;
    void Finish() { out_.Flush(); }

private:
    StageWriter out_;
    std::uint8_t last_ = 0;
    bool after_marker_ = false;
};

// Whole-buffer encoder; also the first step of squeezing and crunching.
Bytes Rle90Encode(ByteSpan original);

}  // namespace zkarc::arc
