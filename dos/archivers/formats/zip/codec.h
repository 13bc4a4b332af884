#pragma once
// The decoders of the old ZIP methods that libzip does not read (shrink,
// implode). Each is fed the raw member data (as stored, after the local
// header) through a ByteSource and hands the decoded bytes to a sink in
// chunks. A decoder stops after exactly `size` bytes of output; it never
// allocates by a size read from the archive, so a header promising
// terabytes costs nothing until the data is there.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "dos/archivers/common/bit_reader.h"

namespace zkarc::zip {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes; 0 at the end of the member's data. Negative: a
    // read error (the archive is damaged or unreadable).
    virtual std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) = 0;
};

// Returns false to stop (a host error while writing).
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

enum class DecodeStatus { Ok, Corrupt, Truncated, ReadError, SinkFailed };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    std::string message;  // what was wrong, for the user
};

// Shrink and implode store their bits LSB-first, pulled from the member's
// data through a chunk the decoder owns.
struct FromByteSource {
    ByteSource* source = nullptr;
    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) const {
        return source->Read(buffer.data(), buffer.size());
    }
};
using BitReader = zkarc::BitReader<BitOrder::LsbFirst, FromByteSource>;
inline constexpr std::size_t kBitChunk = 16384;

// Collects output into chunks before handing it on.
class OutputBuffer {
public:
    explicit OutputBuffer(Sink& sink) : sink_(sink) {}
    bool Put(std::uint8_t byte) {
        chunk_[used_++] = byte;
        return used_ < sizeof chunk_ || Flush();
    }
    bool Flush() {
        if (used_ == 0) return true;
        bool ok = sink_(chunk_, used_);
        used_ = 0;
        return ok;
    }

private:
    Sink& sink_;
    std::uint8_t chunk_[65536];
    std::size_t used_ = 0;
};

// Method 1.
DecodeResult Unshrink(ByteSource& source, std::uint64_t size, Sink sink);
// Method 6. The general purpose flags say the dictionary size (bit 1: 8K,
// else 4K) and whether a literal tree is present (bit 2: three trees).
DecodeResult Explode(ByteSource& source, std::uint64_t size, std::uint16_t flags, Sink sink);

// The decoder of a method this program reads itself, or nothing.
using DecodeFunction = DecodeResult (*)(ByteSource&, std::uint64_t size, std::uint16_t flags, Sink);
std::optional<DecodeFunction> OwnDecoderFor(std::uint16_t method);
// LZMA (14), zstd (93) and xz (95), through liblzma and libzstd.
std::optional<DecodeFunction> ModernDecoderFor(std::uint16_t method);

}  // namespace zkarc::zip
