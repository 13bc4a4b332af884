/*
 * Turns a stream of 12-bit codes back into bytes by rebuilding the string table that the codes
 * index. The constructor enters the single bytes; DecodeStaticLzw then reads a code, walks its
 * predecessors to get the string backwards, writes it out and adds one new string before the next
 * code. That order matters, because a string's slot depends on what was added before it. The entry
 * points at the end choose the hash and whether the decoded bytes also pass through an
 * Rle90Decoder.
 */
#include "dos/archivers/formats/arc/lzw_static.h"

#include <memory>

#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {

StaticLzwTable::StaticLzwTable(StaticLzwHash hash) : hash_(hash) {
    // The order of the bytes decides their slots. With the Old hash, byte 2 takes slot 64; byte 65
    // hashes to 64 as well, so it lands in 64 + 101 = 165.
    for (unsigned c = 0; c < 256; ++c) Add(kNoPred, static_cast<std::uint8_t>(c));
}

unsigned StaticLzwTable::Hash(std::uint16_t pred, std::uint8_t follower) const {
    // The sum wraps at 16 bits, so byte 65 with kNoPred gives 64, which hashes to 64 under Old and
    // 2112 under New.
    std::uint32_t sum = (static_cast<std::uint32_t>(pred) + follower) & 0xFFFF;
    if (hash_ == StaticLzwHash::New) return (sum * 15073u) & 0xFFF;
    std::uint32_t v = (sum | 0x800) & 0xFFFF;
    return ((v * v) >> 6) & 0xFFF;
}

bool StaticLzwTable::Add(std::uint16_t pred, std::uint8_t follower) {
    if (free_left_ == 0) return false;
    unsigned slot = Hash(pred, follower);
    if (used_[slot]) {
        unsigned last = slot;
        // Chains are short, but a link into slot 0 reads as the end, as in
        // ARC itself; the bound only guards against a table we got wrong.
        for (unsigned steps = 0; next_[last] != 0 && steps < kSize; ++steps) last = next_[last];
        // The search for a free slot ends because free_left_ is not zero here.
        unsigned probe = (last + 101) & 0xFFF;
        while (used_[probe]) probe = (probe + 1) & 0xFFF;
        next_[last] = static_cast<std::uint16_t>(probe);
        slot = probe;
    }
    used_[slot] = true;
    next_[slot] = 0;
    pred_[slot] = pred;
    follower_[slot] = follower;
    --free_left_;
    return true;
}

int StaticLzwTable::Find(std::uint16_t pred, std::uint8_t follower) const {
    unsigned slot = Hash(pred, follower);
    for (unsigned steps = 0; steps < kSize; ++steps) {
        if (!used_[slot]) return -1;
        if (pred_[slot] == pred && follower_[slot] == follower) return static_cast<int>(slot);
        if (next_[slot] == 0) return -1;
        slot = next_[slot];
    }
    return -1;
}

void DecodeStaticLzw(ByteInput& in, StaticLzwHash hash, ByteOutput& out) {
    auto table = std::make_unique<StaticLzwTable>(hash);
    bool odd = false;  // the second code of a three-byte pair
    int carry = 0;
    auto next_code = [&]() -> int {
        if (!odd) {
            const int b0 = in.Next();
            // Input that stops inside a code ends the stream quietly; the partial bits are
            // dropped.
            if (b0 < 0) return -1;
            const int b1 = in.Next();
            if (b1 < 0) return -1;
            carry = b1 & 0x0F;
            odd = true;
            return (b0 << 4) | (b1 >> 4);
        }
        const int b2 = in.Next();
        if (b2 < 0) return -1;
        odd = false;
        return (carry << 8) | b2;
    };

    // The walk pushes at most kSize bytes, and the root adds one more.
    std::uint8_t stack[StaticLzwTable::kSize + 1];
    int first = next_code();
    if (first < 0) return;
    if (!table->used(static_cast<unsigned>(first)) ||
        table->pred(static_cast<unsigned>(first)) != StaticLzwTable::kNoPred)
        throw CorruptStream("LZW data starts with a string code");
    unsigned old_code = static_cast<unsigned>(first);
    std::uint8_t fin_char = table->follower(old_code);
    out.Put(fin_char);
    bool growing = true;
    while (!out.refused()) {
        int next = next_code();
        if (next < 0) break;
        unsigned code = static_cast<unsigned>(next);
        std::size_t depth = 0;
        if (!table->used(code)) {  // the string being defined by this very code
            // fin_char is still the first byte of the previous string, so after "ab" this gives
            // "aba". Pushed first, it comes out last.
            stack[depth++] = fin_char;
            code = old_code;
        }
        while (table->pred(code) != StaticLzwTable::kNoPred) {
            if (depth >= StaticLzwTable::kSize) throw CorruptStream("LZW string table loops");
            stack[depth++] = table->follower(code);
            code = table->pred(code);
            // old_code can be a slot that Add did not fill, and an entry built on it then has a
            // predecessor without a string.
            if (!table->used(code)) throw CorruptStream("LZW code not yet defined");
        }
        fin_char = table->follower(code);
        stack[depth++] = fin_char;
        while (depth > 0) out.Put(stack[--depth]);
        if (growing) growing = table->Add(static_cast<std::uint16_t>(old_code), fin_char);
        // The walk has moved code down to its root, so the whole string's code is taken from next.
        old_code = static_cast<unsigned>(next);
    }
}

namespace {

CodecResult DecodeStatic(ByteSource& in, ByteSink& out, StaticLzwHash hash, bool rle90) {
    return Guarded([&]() -> CodecResult {
        ByteInput bytes(in);
        if (!rle90) {
            ByteOutput writer(out);
            DecodeStaticLzw(bytes, hash, writer);
            return Finished(bytes.read_error(), writer);
        }
        Rle90Decoder rle(out);
        ByteOutput writer(rle);
        DecodeStaticLzw(bytes, hash, writer);
        return EndThroughRle90(writer, rle, bytes.read_error());
    });
}

}  // namespace

CodecResult DecodeOldCrunch(ByteSource& in, ByteSink& out, const CodecParams&) {
    return DecodeStatic(in, out, StaticLzwHash::Old, false);
}

CodecResult DecodeOldCrunchRle(ByteSource& in, ByteSink& out, const CodecParams&) {
    return DecodeStatic(in, out, StaticLzwHash::Old, true);
}

CodecResult DecodeNewHashCrunch(ByteSource& in, ByteSink& out, const CodecParams&) {
    return DecodeStatic(in, out, StaticLzwHash::New, true);
}

}  // namespace zkarc::arc
