#pragma once
// Unpacking the data of one LZH member, for every method LHA archives use:
// liblhasa's decoders (-lh1- to -lh7-, -lzs-, -lz5-, -pm1-, -pm2-, -lhx-),
// stored methods copied as they are. -lh4- to -lh7- go through our own
// decoder first (lh5_decoder.h), about twice as fast as libarchive's and
// faster still than liblhasa's; should it find a stream damaged, liblhasa unpacks it again from the
// start and only the bytes ours did not deliver are passed on. The caller
// checks the length and the CRC against the header.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "dos/archivers/formats/lzh/lh5_decoder.h"

namespace zkarc::lzh {

// Starts the packed bytes over from their beginning.
using RewindSource = std::function<void()>;

bool IsStoredMethod(std::string_view method);
bool CanUnpack(std::string_view method);

struct UnpackResult {
    enum class Status { Done, UnknownMethod, SinkFailed } status;
    std::uint64_t length = 0;  // bytes handed to the sink
    std::uint16_t crc = 0;     // CRC-16 of those bytes
};

// Stops after original_size bytes: a damaged stream never produces more
// than its header declared, and nothing is allocated by that size.
// Without `rewind` only liblhasa is used (the tests compare the two).
UnpackResult Unpack(std::string_view method, const PackedSource& source, std::uint64_t original_size,
                    const UnpackedSink& sink, const RewindSource& rewind = nullptr);

}  // namespace zkarc::lzh
