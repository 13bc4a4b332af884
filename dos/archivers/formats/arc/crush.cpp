// Method 10, PAK's "crushed": LZW with an 8192-entry table that never
// clears, then RLE90.
//  - symbols are read LSB-first. The code width starts at 1 bit. Two ways
//    to send a symbol: mode A, a flag bit then an 8-bit literal (flag 0) or
//    a width-bit string code + 256 (flag 1); mode B, width-bit codes for
//    both, where codes below 256 are literals with their bits inverted;
//  - the decoder keeps the kinds of the last 500 symbols; mode A is in force
//    while fewer than 375 of them were strings; a change of mode moves the
//    point at which the width grows;
//  - 256 ends the data;
//  - a full table replaces a little-used entry: each use marks a string and
//    its prefixes with 4, a new entry gets 2, and the search for a victim
//    decrements counts from where the last search ended (counts are bytes
//    and wrap as the DOS program's did) until one reaches 0, taking the
//    smallest seen.
// Where a string code names the entry this very code defines (the classic
// LZW special case) the prefixes marked are those of the previous string.
#include <climits>
#include <memory>

#include "dos/archivers/formats/arc/bit_reader.h"
#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {
namespace {

constexpr int kTableSize = 8192;
constexpr int kEnd = 256;
constexpr int kFirst = 257;
constexpr int kWindow = 500;
constexpr int kStringThreshold = 375;

struct CrushState {
    std::int16_t parent[kTableSize];
    std::uint8_t chr[kTableSize];
    std::uint8_t usage[kTableSize] = {};
    bool ring[kWindow] = {};
    std::uint8_t buffer[kTableSize + 1];

    CrushState() {
        for (int i = 0; i < kTableSize; ++i) {
            parent[i] = -1;
            chr[i] = static_cast<std::uint8_t>(i);
        }
    }
    std::uint8_t FirstByte(int symbol) const {
        for (int steps = 0; parent[symbol] >= 0; ++steps) {
            if (steps > kTableSize) throw CorruptStream("crushed string table loops");
            symbol = parent[symbol];
        }
        return chr[symbol];
    }
    void MarkUsed(int symbol) {
        for (int steps = 0; symbol >= 0; ++steps) {
            if (steps > kTableSize) throw CorruptStream("crushed string table loops");
            usage[symbol] = 4;
            symbol = parent[symbol];
        }
    }
};

CodecResult DecodeCrushedBits(ByteSource& in, ByteSink& out);

}  // namespace

CodecResult DecodeCrushed(ByteSource& in, ByteSink& out, const CodecParams&) {
    return Guarded([&]() -> CodecResult { return DecodeCrushedBits(in, out); });
}

namespace {

CodecResult DecodeCrushedBits(ByteSource& in, ByteSink& out) {
    auto s = std::make_unique<CrushState>();
    Rle90Decoder rle(out);
    ByteOutput writer(rle);
    std::uint8_t chunk[1 << 14];
    LsbBitReader bits(PullFrom{&in}, chunk);

    int count = kFirst;  // entries in use
    int prev = -1;
    int width = 1;
    int next_bump = 2;
    bool literal_flag = true;
    int recent_strings = 0;
    int ring_at = 0;
    int usage_at = kFirst;

    while (!writer.refused()) {
        std::uint32_t v;
        int symbol;
        if (literal_flag) {
            int flag = bits.Bit();
            if (flag < 0) break;
            if (flag) {
                if (!bits.Read(static_cast<unsigned>(width), v)) break;
                symbol = static_cast<int>(v) + 256;
            } else {
                if (!bits.Read(8, v)) break;
                symbol = static_cast<int>(v);
            }
        } else {
            if (!bits.Read(static_cast<unsigned>(width), v)) break;
            symbol = static_cast<int>(v);
            if (symbol < 256) symbol ^= 0xFF;
        }
        if (symbol == kEnd) break;
        if (symbol > count || (symbol == count && (prev < 0 || count == kTableSize)))
            throw CorruptStream("crushed code not yet defined");

        s->MarkUsed(symbol < count ? symbol : prev);

        if (s->ring[ring_at]) --recent_strings;
        s->ring[ring_at] = symbol >= 256;
        if (symbol >= 256) ++recent_strings;
        ring_at = (ring_at + 1) % kWindow;
        bool many_literals = recent_strings < kStringThreshold;
        if (many_literals != literal_flag) {
            literal_flag = many_literals;
            next_bump = 1 << width;
            if (!literal_flag) next_bump -= 256;
        }

        if (count < kTableSize) {
            if (prev >= 0) {
                std::uint8_t post = s->FirstByte(symbol < count ? symbol : prev);
                s->parent[count] = static_cast<std::int16_t>(prev);
                s->chr[count] = post;
                ++count;
            }
            s->usage[count - 1] = 2;
        } else {
            int min_index = kFirst;
            int min_usage = INT_MAX;
            int index = usage_at;
            do {
                if (++index == kTableSize) index = kFirst;
                if (s->usage[index] < min_usage) {
                    min_index = index;
                    min_usage = s->usage[index];
                }
                if (--s->usage[index] == 0) break;
            } while (index != usage_at);
            usage_at = index;
            s->parent[min_index] = static_cast<std::int16_t>(prev);
            s->chr[min_index] = s->FirstByte(symbol);
            s->usage[min_index] = 2;
        }
        prev = symbol;

        int n = 0;
        for (int at = symbol; at >= 0; at = s->parent[at]) {
            if (n > kTableSize) throw CorruptStream("crushed string table loops");
            s->buffer[n++] = s->chr[at];
        }
        while (n > 0) writer.Put(s->buffer[--n]);

        if (count - kFirst >= next_bump && width < 13) {
            ++width;
            next_bump = 1 << width;
            if (!literal_flag) next_bump -= 256;
        }
    }
    return EndThroughRle90(writer, rle, bits.read_error());
}

}  // namespace
}  // namespace zkarc::arc
