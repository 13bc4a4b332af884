#pragma once
// One member's data in and out: decoding with the declared size as a limit
// and the CRC checked, and encoding with the smallest of the methods we
// write.
#include <functional>

#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

struct DecodeOutcome {
    enum class Status { Ok, CrcError, Corrupt, UnknownMethod, WriteFailed };
    Status status = Status::Ok;
    std::string detail;  // what was wrong, for the message naming the member
    std::uint64_t produced = 0;
    std::uint16_t crc = 0;
};

// Decodes `packed` with `method`, handing the bytes to `consume` in pieces
// (false from it: WriteFailed). Output beyond `original_size` is cut off;
// less output, a wrong CRC or a corrupt stream are failures. Nothing larger
// than a 64 KiB buffer is allocated for the output.
DecodeOutcome DecodeMember(std::uint8_t method, ByteSpan packed, std::uint64_t original_size,
                           std::uint16_t expected_crc,
                           const std::function<bool(const std::uint8_t*, std::size_t)>& consume);

struct EncodedMember {
    std::uint8_t method = 2;
    Bytes data;
};

// The smallest of stored (2), packed (3), squeezed (4), crunched (8) and
// squashed (9), and of the `also` methods (PAK's 10, 11); on a tie the
// simpler method. `only` forces one of them (tests and the interop checks
// against other tools); where that one cannot encode the data, it is stored.
EncodedMember EncodeSmallest(ByteSpan original, std::optional<std::uint8_t> only = std::nullopt,
                             std::span<const std::uint8_t> also = {});

}  // namespace zkarc::arc
