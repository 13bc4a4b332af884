#pragma once
// Methods 5 to 7, the LZW of ARC before 5.0 ("crunched" in its first form),
// which nothing has written since; we only read it.
//  - every code is 12 bits; two codes share three bytes, high nibble first:
//    code0 = b0 << 4 | b1 >> 4, code1 = (b1 & 15) << 8 | b2;
//  - a code is the index of a slot in a 4096-slot string table; a new
//    string (predecessor, follower) goes to the slot its hash names; when
//    that slot is taken, to the first free slot from the end of that slot's
//    collision chain + 101 on, linked into the chain;
//  - hash of methods 5 and 6: the middle 12 bits of ((pred + c) | 0x800)^2;
//    method 7: ((pred + c) * 15073) & 0xFFF; the 256 single bytes are
//    entered first with predecessor 0xFFFF;
//  - the table stops growing when full; no CLEAR.
// Method 5 has no RLE90 layer; 6 and 7 have one.
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

enum class StaticLzwHash { Old, New };

// The slot a new string (pred, follower) takes in a table described by
// `used` and `next` (collision links): the same placement our tests' encoder
// uses to build vectors.
class StaticLzwTable {
public:
    explicit StaticLzwTable(StaticLzwHash hash);
    static constexpr unsigned kSize = 4096;
    static constexpr std::uint16_t kNoPred = 0xFFFF;

    // Adds the string; false when the table is full.
    bool Add(std::uint16_t pred, std::uint8_t follower);
    bool used(unsigned slot) const { return used_[slot]; }
    std::uint16_t pred(unsigned slot) const { return pred_[slot]; }
    std::uint8_t follower(unsigned slot) const { return follower_[slot]; }
    // The slot holding (pred, follower), or -1 (for encoders).
    int Find(std::uint16_t pred, std::uint8_t follower) const;

private:
    unsigned Hash(std::uint16_t pred, std::uint8_t follower) const;
    StaticLzwHash hash_;
    unsigned free_left_ = kSize;
    bool used_[kSize] = {};
    std::uint16_t next_[kSize] = {};
    std::uint16_t pred_[kSize] = {};
    std::uint8_t follower_[kSize] = {};
};

void DecodeStaticLzw(ByteInput& in, StaticLzwHash hash, ByteOutput& out);

}  // namespace zkarc::arc
