#include "dos/archivers/formats/arc/lzw_static.h"

#include <memory>

#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {

StaticLzwTable::StaticLzwTable(StaticLzwHash hash) : hash_(hash) {
    for (unsigned c = 0; c < 256; ++c) Add(kNoPred, static_cast<std::uint8_t>(c));
}

unsigned StaticLzwTable::Hash(std::uint16_t pred, std::uint8_t follower) const {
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

void DecodeStaticLzw(ByteSpan packed, StaticLzwHash hash, StageWriter& out) {
    auto table = std::make_unique<StaticLzwTable>(hash);
    std::size_t at = 0;
    bool odd = false;  // the second code of a three-byte pair
    std::uint8_t carry = 0;
    auto next_code = [&]() -> int {
        if (!odd) {
            if (at + 2 > packed.size()) return -1;
            int code = (packed[at] << 4) | (packed[at + 1] >> 4);
            carry = packed[at + 1] & 0x0F;
            at += 2;
            odd = true;
            return code;
        }
        if (at >= packed.size()) return -1;
        int code = (carry << 8) | packed[at];
        ++at;
        odd = false;
        return code;
    };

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
    for (;;) {
        int next = next_code();
        if (next < 0) break;
        unsigned code = static_cast<unsigned>(next);
        std::size_t depth = 0;
        if (!table->used(code)) {  // the string being defined by this very code
            stack[depth++] = fin_char;
            code = old_code;
        }
        while (table->pred(code) != StaticLzwTable::kNoPred) {
            if (depth >= StaticLzwTable::kSize) throw CorruptStream("LZW string table loops");
            stack[depth++] = table->follower(code);
            code = table->pred(code);
            if (!table->used(code)) throw CorruptStream("LZW code not yet defined");
        }
        fin_char = table->follower(code);
        stack[depth++] = fin_char;
        while (depth > 0) out.Put(stack[--depth]);
        if (growing) growing = table->Add(static_cast<std::uint16_t>(old_code), fin_char);
        old_code = static_cast<unsigned>(next);
    }
}

void DecodeOldCrunch(ByteSpan packed, ByteStage& out) {
    StageWriter writer(out);
    DecodeStaticLzw(packed, StaticLzwHash::Old, writer);
    writer.Flush();
}

void DecodeOldCrunchRle(ByteSpan packed, ByteStage& out) {
    Rle90Decoder rle(out);
    StageWriter writer(rle);
    DecodeStaticLzw(packed, StaticLzwHash::Old, writer);
    writer.Flush();
    rle.Finish();
}

void DecodeNewHashCrunch(ByteSpan packed, ByteStage& out) {
    Rle90Decoder rle(out);
    StageWriter writer(rle);
    DecodeStaticLzw(packed, StaticLzwHash::New, writer);
    writer.Flush();
    rle.Finish();
}

}  // namespace zkarc::arc
