#pragma once
// The small interface every ARC/PAK method sits behind. A decoder reads the
// whole compressed member from memory and pushes what it produces into a
// ByteStage; methods that end in RLE90 push into an Rle90Decoder, which
// pushes into the next stage. An encoder turns bytes into a compressed
// member, or gives up once it cannot beat a size it is told.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zkarc::arc {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// A stream that cannot be what its method writes (a code not yet defined, a
// tree that loops, data that ends inside a header). Thrown by decoders.
class CorruptStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by the last stage when a member has produced all the bytes its
// header declares: the decoder stops there. Not an error; trailing padding
// bits of a squeezed member without an end token decode to such bytes.
struct OutputComplete {};

class ByteStage {
public:
    virtual ~ByteStage() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Collects single bytes for a stage, so decoders do not make a virtual call
// per byte. Flush() must be called when the decoder ends normally.
class StageWriter {
public:
    explicit StageWriter(ByteStage& next) : next_(next) {}
    void Put(std::uint8_t byte) {
        buffer_[used_++] = byte;
        if (used_ == kSize) Flush();
    }
    void Flush() {
        if (used_ == 0) return;
        std::size_t n = used_;
        used_ = 0;
        next_.Write(buffer_, n);
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    ByteStage& next_;
    std::size_t used_ = 0;
    std::uint8_t buffer_[kSize];
};

// A stage that keeps everything (tests, and members read into memory).
class CollectStage final : public ByteStage {
public:
    void Write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    Bytes bytes;
};

using DecodeFn = void (*)(ByteSpan packed, ByteStage& out);
// nullopt when the result would not be smaller than `give_up_at` bytes.
using EncodeFn = std::optional<Bytes> (*)(ByteSpan original, std::size_t give_up_at);

struct Codec {
    std::uint8_t method;
    const char* name;  // as listings show it: "Stored", "Crunched", ...
    DecodeFn decode;   // every method 1-11 has one
    EncodeFn encode;   // the methods we write: 2, 3, 4, 8, 9, and PAK's 10, 11
};

// The table from method byte to codec; nullptr for a method we do not know.
const Codec* FindCodec(std::uint8_t method);

// Each method's entry points, one file each.
void DecodeStored(ByteSpan packed, ByteStage& out);
void DecodePacked(ByteSpan packed, ByteStage& out);
void DecodeSqueezed(ByteSpan packed, ByteStage& out);
void DecodeOldCrunch(ByteSpan packed, ByteStage& out);      // 5
void DecodeOldCrunchRle(ByteSpan packed, ByteStage& out);   // 6
void DecodeNewHashCrunch(ByteSpan packed, ByteStage& out);  // 7
void DecodeCrunched(ByteSpan packed, ByteStage& out);       // 8
void DecodeSquashed(ByteSpan packed, ByteStage& out);       // 9
void DecodeCrushed(ByteSpan packed, ByteStage& out);        // 10
void DecodeDistilled(ByteSpan packed, ByteStage& out);      // 11

std::optional<Bytes> EncodeStored(ByteSpan original, std::size_t give_up_at);
std::optional<Bytes> EncodePacked(ByteSpan original, std::size_t give_up_at);
std::optional<Bytes> EncodeSqueezed(ByteSpan original, std::size_t give_up_at);
std::optional<Bytes> EncodeCrunched(ByteSpan original, std::size_t give_up_at);
std::optional<Bytes> EncodeSquashed(ByteSpan original, std::size_t give_up_at);
// PAK's methods; nothing, too, where our own decoder would not read the
// result back as it was (pak_encoders.cpp).
std::optional<Bytes> EncodeCrushed(ByteSpan original, std::size_t give_up_at);
std::optional<Bytes> EncodeDistilled(ByteSpan original, std::size_t give_up_at);

}  // namespace zkarc::arc
