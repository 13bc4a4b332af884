#pragma once
// Our -lh5- encoder: LZSS over an 8 KiB window (hash chains, one step of
// lazy matching), match lengths 3..256, written as blocks of static Huffman
// codes the way LHA 2.x defines them. The packed stream ends on the last
// byte that holds a bit of the last block: LHA readers check the packed
// size exactly.
#include <cstdint>
#include <functional>

#include "dos/archivers/common/codec_io.h"

namespace zkarc::lzh {

struct Lh5Options {
    int max_chain = 32;                     // candidates examined per position
    int lazy_below = 64;                    // look one position ahead for matches shorter than this
    int nice_length = 256;                  // a match this long ends the search
    std::uint32_t too_far_for_three = 512;  // three-byte matches further away are not worth it
    std::uint32_t block_codes = 0xFFFF;     // codes per Huffman block (at most 65535)
    // Hears after each block how many input bytes are through.
    std::function<void(std::uint64_t done)> progress;
};

// NoGain: the packed stream grew beyond `give_up_above` bytes, or (when that
// is less than the input) after the first 64 KiB it is still no smaller than
// what it packed (data that does not pack, such as an archive or random
// bytes, is not worth the rest of the time). The caller then stores the
// member; what was sent so far is to be discarded. The matcher looks at the
// whole input at once: it is taken where it lies in memory, or read in.
CodecResult EncodeLh5(ByteSource& in, ByteSink& out, std::uint64_t give_up_above, const Lh5Options& options = {});

}  // namespace zkarc::lzh
