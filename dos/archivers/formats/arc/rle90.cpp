/*
 * Packs runs of equal bytes into RLE90 codes and unpacks them again. The encoder carries its open
 * run from one Feed to the next, so a run's code comes out only once the run closes, and Finish
 * must follow the last Feed. The decoder keeps the last plain byte and whether a marker is
 * pending. DecodePacked and EncodePacked connect the two to a source and a sink.
 */
#include "dos/archivers/formats/arc/rle90.h"

#include <cstring>

namespace zkarc::arc {
namespace {

constexpr std::uint8_t kMarker = 0x90;

// The code of a run of `run` bytes (none for 0).
std::uint8_t* Emit(std::uint8_t* o, std::uint8_t byte, unsigned run) {
    if (run == 0) return o;
    *o++ = byte;
    // A pair is shorter written plainly than as a three-byte code; five 0x41 become 41 90 05.
    if (run >= 3) {
        *o++ = kMarker;
        *o++ = static_cast<std::uint8_t>(run);
    } else if (run == 2) {
        *o++ = byte;
    }
    return o;
}

}  // namespace

bool Rle90Decoder::Write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (after_marker_) {
            after_marker_ = false;
            if (b == 0) {
                out_.Put(kMarker);
            } else {
                // The byte itself went out before the marker, so 41 90 04 adds three here, four in
                // all.
                for (int k = 1; k < b; ++k) out_.Put(last_);
            }
        } else if (b == kMarker) {
            after_marker_ = true;
        } else {
            out_.Put(b);
            last_ = b;
        }
    }
    return !out_.refused();
}

void Rle90Encoder::Feed(const std::uint8_t* p, std::size_t size, Bytes& out) {
    // Each byte makes at most two, and the run still open at most three.
    const std::size_t before = out.size();
    out.resize(before + 2 * size + 3);
    std::uint8_t* o = out.data() + before;
    std::uint8_t byte = byte_;
    unsigned run = run_;
    for (const std::uint8_t* end = p + size; p < end;) {
        const std::uint8_t c = *p++;
        // The count must fit one byte: 300 equal bytes become runs of 255 and 45.
        if (run > 0 && c == byte && run < 255) {
            ++run;
            continue;
        }
        o = Emit(o, byte, run);
        if (c == kMarker) {
            *o++ = kMarker;
            *o++ = 0;
            // With no run open, the next byte starts afresh even if it equals `byte`.
            run = 0;
        } else {
            byte = c;
            run = 1;
        }
    }
    byte_ = byte;
    run_ = run;
    out.resize(static_cast<std::size_t>(o - out.data()));
}

void Rle90Encoder::Finish(Bytes& out) {
    std::uint8_t code[3];
    out.insert(out.end(), code, Emit(code, byte_, run_));
    // A second Finish then appends nothing.
    run_ = 0;
}

Bytes Rle90Encode(ByteSpan original) {
    Bytes out;
    out.reserve(original.size() + original.size() / 64 + 16);
    Rle90Encoder rle;
    rle.Feed(original.data(), original.size(), out);
    rle.Finish(out);
    return out;
}

CodecResult DecodePacked(ByteSource& in, ByteSink& out, const CodecParams&) {
    Rle90Decoder rle(out);
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::ptrdiff_t got = in.Read(chunk, sizeof chunk);
        if (got < 0) return {CodecStatus::ReadError, "read error"};
        if (got == 0) break;
        if (!rle.Write(chunk, static_cast<std::size_t>(got))) return {CodecStatus::Refused, "refused"};
    }
    if (!rle.Finish()) return {CodecStatus::Refused, "refused"};
    return {};
}

CodecResult EncodePacked(ByteSource& in, ByteSink& out, const CodecParams& params) {
    std::uint64_t total = 0;
    bool refused = false, too_big = false;
    const bool read = ForEachRlePiece(in, [&](ByteSpan piece) {
        total += piece.size();
        // Tested before the write, so the piece that reaches the limit is not sent, though earlier
        // ones were.
        if (total >= params.give_up_at) return !(too_big = true);
        return !(refused = !out.Write(piece.data(), piece.size()));
    });
    if (!read) return {CodecStatus::ReadError, "read error"};
    // A stopped walk also returns true, so the flags tell why it stopped.
    if (too_big) return {CodecStatus::NoGain, "no smaller"};
    if (refused) return {CodecStatus::Refused, "refused"};
    return {};
}

}  // namespace zkarc::arc
