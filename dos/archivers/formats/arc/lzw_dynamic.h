#pragma once
// The dynamic LZW of methods 8 (crunched) and 9 (squashed), the scheme of
// Unix compress(1):
//  - codes LSB-first, 9 bits wide at first, growing to 12 (crunch) or 13
//    (squash) bits; 256 is CLEAR, 257 the first free code; no end code;
//  - codes travel in groups of as many bytes as the code is wide (8 codes);
//    when the width grows, and after CLEAR, the writer pads out the group and
//    the reader drops the rest of it;
//  - after CLEAR the reader makes one junk entry (256) before the real 257,
//    as compress(1) does;
//  - once the table is full the writer compares the ratio every check_gap
//    input bytes and sends CLEAR when it declines.
// Crunched members start with one byte holding the code width limit (12)
// and go through RLE90 first; squashed members have neither.
#include <memory>

#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

// Decodes codes from `in` into `out` until the data ends or `out` refuses.
void DecodeLzw(ByteInput& in, int max_bits, ByteOutput& out);

// Crunch's LZW half alone, for RLE90 bytes already at hand in memory.
CodecResult EncodeCrunchedFromRle(ByteSpan rle_bytes, ByteSink& out, std::uint64_t give_up_at);

// compress(1)'s writer, fed the input piece by piece; its output goes to
// the sink in large pieces and starts with `prefix` (crunch's width byte).
// Put and Finish return false once the output reaches give_up_at bytes or
// the sink refuses (refused()).
class LzwWriter {
public:
    LzwWriter(int max_bits, std::size_t check_gap, const Bytes& prefix, std::uint64_t give_up_at, ByteSink& out);
    ~LzwWriter();
    bool Put(ByteSpan data);
    bool Finish();
    bool refused() const { return refused_; }

private:
    void ClearTable();
    void CheckRatio(std::uint64_t in_count);
    void Output(unsigned code);
    void FlushGroup();
    bool Drain(bool all);

    const int max_bits_;
    const unsigned table_size_;
    const int hash_bits_;
    std::unique_ptr<std::uint32_t[]> keys_;  // (prefix << 8 | byte) + 1; 0 is empty
    std::unique_ptr<std::uint16_t[]> codes_;
    const std::size_t check_gap_;
    const std::uint64_t give_up_at_;
    ByteSink& sink_;
    Bytes out_;
    std::uint64_t sent_ = 0;  // bytes already handed to the sink
    bool refused_ = false;
    bool started_ = false;
    unsigned ent_ = 0;
    std::uint64_t base_ = 0;  // input bytes before the current piece
    std::uint64_t checkpoint_ = 0;
    unsigned free_ent_ = 257;
    int bits_ = 9;
    unsigned max_code_ = 511;
    bool clear_pending_ = false;
    std::uint64_t ratio_ = 0;
    std::uint8_t group_[16] = {};
    int offset_ = 0;  // bits used in group_
};

}  // namespace zkarc::arc
