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
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

// Decodes codes from `data` into `out`.
void DecodeLzw(ByteSpan data, int max_bits, StageWriter& out);

// nullopt once the output reaches give_up_at bytes. The output starts with
// `prefix` bytes written before the codes (crunch's width byte).
std::optional<Bytes> EncodeLzw(ByteSpan data, int max_bits, std::size_t check_gap, const Bytes& prefix,
                               std::size_t give_up_at);

}  // namespace zkarc::arc
