#pragma once
// Our decoder of -lh4- to -lh7- data (the LHA 2.x format: blocks of static
// Huffman codes over an LZSS window of 4, 8, 32 or 64 KiB). It unpacks
// straight into a buffer of its own that doubles as the window and hands
// the sink large pieces, which is what makes extraction as fast as the
// fastest tools; one decoder is reused from member to member.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace zkarc::lzh {

// Fills the buffer with packed bytes of the member; 0 at its end.
using PackedSource = std::function<std::size_t(std::span<std::uint8_t>)>;
// Takes unpacked bytes; false stops unpacking (a host error on the way out).
using UnpackedSink = std::function<bool(std::span<const std::uint8_t>)>;

class Lh5Decoder {
public:
    Lh5Decoder();
    ~Lh5Decoder();
    Lh5Decoder(const Lh5Decoder&) = delete;
    Lh5Decoder& operator=(const Lh5Decoder&) = delete;

    // -lh4-, -lh5-, -lh6-, -lh7-.
    static bool Handles(std::string_view method);

    struct Result {
        // Damaged: a table that cannot be, a code no table holds, or packed
        // bytes that ran out before original_size bytes were unpacked.
        enum class Status { Done, Damaged, SinkFailed } status = Status::Done;
        std::uint64_t length = 0;  // bytes handed to the sink
    };
    // Never more than original_size bytes reach the sink, and nothing is
    // allocated by that size. Bytes after the last code are not looked at.
    Result Decode(std::string_view method, const PackedSource& source, std::uint64_t original_size,
                  const UnpackedSink& sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zkarc::lzh
