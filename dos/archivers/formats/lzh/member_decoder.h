#pragma once
// Unpacking the data of one LZH member, for every method LHA archives use,
// through one table (a row per method name) and one loop: stored methods
// copied as they are; -lh4- to -lh7- through our own decoder first
// (lh5_decoder.h), about twice as fast as libarchive's and faster still than
// liblhasa's, and should it find a stream damaged, liblhasa unpacks it again
// from the start (the source rewound) and only the bytes ours did not
// deliver are passed on; -lh1-, -lhx-, -lzs-, -lz5-, -pm1-, -pm2- through
// liblhasa. The caller checks the length and the CRC against the header.
#include <cstdint>
#include <string_view>

#include "dos/archivers/common/codec_io.h"
#include "dos/archivers/formats/lzh/lh5_decoder.h"

namespace zkarc::lzh {

using Codec = CodecRow<std::string_view>;
// The row of a method name ("-lh5-"), or nullptr.
const Codec* FindCodec(std::string_view method);

bool IsStoredMethod(std::string_view method);
bool CanUnpack(std::string_view method);

struct UnpackResult {
    enum class Status { Done, UnknownMethod, SinkFailed } status;
    std::uint64_t length = 0;  // bytes handed to the sink
    std::uint16_t crc = 0;     // CRC-16 of those bytes
};

enum class Decoders {
    Ours,         // ours where we have one (liblhasa after damage)
    LiblhasaOnly  // the tests compare the two
};

// Stops after original_size bytes: a damaged stream never produces more
// than its header declared, and nothing is allocated by that size.
UnpackResult Unpack(std::string_view method, ByteSource& packed, std::uint64_t original_size, ByteSink& out,
                    Decoders decoders = Decoders::Ours);

// liblhasa's decoder of `params.method_name`.
CodecResult DecodeWithLiblhasa(ByteSource& in, ByteSink& out, const CodecParams& params);

}  // namespace zkarc::lzh
