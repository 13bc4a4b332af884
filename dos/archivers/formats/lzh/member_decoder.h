#pragma once
// Unpacking the data of one LZH member, for every method LHA archives use:
// liblhasa's decoders (-lh1- to -lh7-, -lzs-, -lz5-, -pm1-, -pm2-, -lhx-),
// stored methods copied as they are. -lh5- to -lh7- go through libarchive
// first, which unpacks them about twice as fast; should it refuse a stream,
// liblhasa unpacks it again from the start and only the bytes libarchive
// did not deliver are passed on. The caller checks the length and the CRC
// against the header.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zkarc::lzh {

// Fills the buffer with packed bytes of the member; 0 at its end.
using PackedSource = std::function<std::size_t(std::span<std::uint8_t>)>;
// Starts the packed bytes over from their beginning.
using RewindSource = std::function<void()>;
// Takes unpacked bytes; false stops unpacking (a host error on the way out).
using UnpackedSink = std::function<bool(std::span<const std::uint8_t>)>;

bool IsStoredMethod(std::string_view method);
bool CanUnpack(std::string_view method);

struct UnpackResult {
    enum class Status { Done, UnknownMethod, SinkFailed } status;
    std::uint64_t length = 0;  // bytes handed to the sink
    std::uint16_t crc = 0;     // CRC-16 of those bytes
};

// Stops after original_size bytes: a damaged stream never produces more
// than its header declared, and nothing is allocated by that size.
// Without `rewind` (and the packed size) only liblhasa is used.
UnpackResult Unpack(std::string_view method, const PackedSource& source,
                    std::uint64_t original_size, const UnpackedSink& sink,
                    const RewindSource& rewind = nullptr, std::uint64_t packed_size = 0);

}  // namespace zkarc::lzh
