#pragma once
// Our decoder of -lh4- to -lh7- data (the LHA 2.x format: blocks of static
// Huffman codes over an LZSS window of 4, 8, 32 or 64 KiB). It unpacks
// straight into a buffer of its own that doubles as the window and hands
// the sink large pieces, which is what makes extraction as fast as the
// fastest tools; one decoder is reused from member to member.
#include <cstdint>
#include <memory>
#include <string_view>

#include "dos/archivers/common/codec_io.h"

namespace zkarc::lzh {

class Lh5Decoder {
public:
    Lh5Decoder();
    ~Lh5Decoder();
    Lh5Decoder(const Lh5Decoder&) = delete;
    Lh5Decoder& operator=(const Lh5Decoder&) = delete;

    // -lh4-, -lh5-, -lh6-, -lh7-.
    static bool Handles(std::string_view method);

    // Damaged: a table that cannot be, a code no table holds, or packed
    // bytes that ran out before params.size bytes were unpacked. Never more
    // than params.size bytes reach the sink, and nothing is allocated by
    // that size. Bytes after the last code are not looked at.
    CodecResult Decode(std::string_view method, ByteSource& in, ByteSink& out, const CodecParams& params);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zkarc::lzh
