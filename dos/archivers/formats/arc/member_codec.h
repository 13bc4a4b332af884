#pragma once
// One member's data in and out: decoding with the declared size as a limit
// and the CRC checked, and encoding with the smallest of the methods we
// write. Both go through the method table (codec.h), one loop each.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dos/archivers/common/spool.h"
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

struct DecodeOutcome {
    enum class Status { Ok, CrcError, Corrupt, UnknownMethod, WriteFailed };
    Status status = Status::Ok;
    std::string detail;  // what was wrong, for the message naming the member
    std::uint64_t produced = 0;
    std::uint16_t crc = 0;
};

// Decodes the packed bytes pulled from `packed` with `method` into `out`
// (a refusal: WriteFailed). Output beyond `original_size` is cut off; less
// output, a wrong CRC or a corrupt stream are failures. Nothing larger than
// a small buffer is allocated for the output.
DecodeOutcome DecodeMember(std::uint8_t method, ByteSource& packed, std::uint64_t original_size,
                           std::uint16_t expected_crc, ByteSink& out);

// The original from its first byte, as often as the encoders ask (each
// candidate method makes a pass of its own, some on their own thread).
using SourceMaker = std::function<std::unique_ptr<ByteSource>()>;
// Somewhere for one candidate's packed bytes.
using SpoolMaker = std::function<std::unique_ptr<Spool>()>;

struct SpooledMember {
    std::uint8_t method = 2;
    std::unique_ptr<Spool> data;  // nullptr when `error` says why not
    std::uint64_t original_size = 0;
    std::uint16_t crc = 0;  // of the original
    std::string error;
};

// The smallest of stored (2), packed (3), squeezed (4), crunched (8) and
// squashed (9), and of the `also` methods (PAK's 10, 11); on a tie the
// simpler method. `only` forces one of them (tests and the interop checks
// against other tools); where that one cannot encode the data, it is stored.
// A source that does not lie in memory is checked to give the same bytes on
// every pass (a file changed meanwhile fails the member).
SpooledMember EncodeSmallest(const SourceMaker& original, const SpoolMaker& spool,
                             std::optional<std::uint8_t> only = std::nullopt, std::span<const std::uint8_t> also = {});

// The same for bytes in memory.
struct EncodedMember {
    std::uint8_t method = 2;
    Bytes data;
};
EncodedMember EncodeSmallest(ByteSpan original, std::optional<std::uint8_t> only = std::nullopt,
                             std::span<const std::uint8_t> also = {});

}  // namespace zkarc::arc
