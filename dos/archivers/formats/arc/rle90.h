#pragma once
// RLE90, the run-length layer under methods 3, 4, 6, 7, 8 and 10:
//   c 0x90 n   the byte c repeated n times in all (n counts the c already sent)
//   0x90 0x00  one literal 0x90
// A literal 0x90 does not become the byte a later repeat repeats: arc and
// nomarch both repeat the byte before it, so the encoder never writes a
// repeat after a literal 0x90. Both directions keep their state across
// calls, so a code may be split between two buffers.
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

class Rle90Decoder final : public ByteSink {
public:
    explicit Rle90Decoder(ByteSink& next) : out_(next) {}
    bool Write(const std::uint8_t* data, std::size_t size) override;
    bool Finish() { return out_.Flush(); }

private:
    ByteOutput out_;
    std::uint8_t last_ = 0;
    bool after_marker_ = false;
};

class Rle90Encoder {
public:
    // Appends the codes for `size` more bytes to `out`.
    void Feed(const std::uint8_t* data, std::size_t size, Bytes& out);
    // Appends the code of the run still open.
    void Finish(Bytes& out);

private:
    std::uint8_t byte_ = 0;
    unsigned run_ = 0;  // 0: no run open
};

// The end of a decoder whose output went through `writer` into `rle`.
inline CodecResult EndThroughRle90(ByteOutput& writer, Rle90Decoder& rle, bool read_error) {
    if (!writer.Flush() || !rle.Finish()) return {CodecStatus::Refused, "refused"};
    if (read_error) return {CodecStatus::ReadError, "read error"};
    return {};
}

// Whole-buffer encoder (tests).
Bytes Rle90Encode(ByteSpan original);

// Pulls the original through RLE90 in pieces: `use(piece)` for each, the
// pieces of `raw` (the original itself) first when wanted. False on a read
// error.
template <class Use>
bool ForEachRlePiece(ByteSource& in, Use&& use) {
    Bytes chunk(1 << 16), coded;
    coded.reserve(chunk.size() + chunk.size() / 64 + 16);
    Rle90Encoder rle;
    for (;;) {
        const std::ptrdiff_t got = in.Read(chunk.data(), chunk.size());
        if (got < 0) return false;
        coded.clear();
        if (got == 0) {
            rle.Finish(coded);
            if (!coded.empty() && !use(ByteSpan(coded))) return true;
            return true;
        }
        rle.Feed(chunk.data(), static_cast<std::size_t>(got), coded);
        if (!use(ByteSpan(coded))) return true;
    }
}

}  // namespace zkarc::arc
