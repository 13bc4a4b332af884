// Implode (ZIP method 6): LZ77 over a 4K or 8K window with Shannon-Fano
// coded lengths, distances and (optionally) literals.
//
// Member data:
//   [literal tree]   only with three trees (general purpose flag bit 2)
//   length tree      64 codes
//   distance tree    64 codes
//   bit stream, LSB-first
// Each tree: one byte n, then n+1 bytes; each byte's high nibble is a count-1
// and its low nibble a bit length-1, so the bytes run-length code the bit
// lengths of the values in order. The codes themselves are canonical with
// the longest codes numbered from 0 and every code bit stored inverted: read
// the inverted bits and it is the canonical prefix code that gives the
// shortest lengths the smallest numbers, as deflate's is.
//
// Stream: a 1 bit is a literal (a byte from the literal tree, or 8 raw bits
// with two trees). A 0 bit is a match: the low 6 (4K) or 7 (8K) distance
// bits raw, the high 6 from the distance tree, then the length from the
// length tree; length 63 takes 8 more raw bits. The length grows by the
// minimum match, 3 with a literal tree and 2 without. The copy starts
// distance+1 bytes back; what lies before the start of the member reads as
// zeros.
#include <array>
#include <vector>

#include "dos/archivers/formats/zip/codec.h"

namespace zkarc::zip {
namespace {

constexpr unsigned kMaxBits = 16;

class PrefixCode {
public:
    // False when the lengths do not describe a usable code.
    bool Build(const std::vector<std::uint8_t>& lengths) {
        count_.fill(0);
        for (auto length : lengths) ++count_[length];
        if (count_[0] == lengths.size()) return false;
        // Over-subscribed sets cannot be decoded; an incomplete one can,
        // as far as its codes go.
        int left = 1;
        for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
            left <<= 1;
            left -= count_[bits];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
            offset[bits + 1] = static_cast<std::uint16_t>(offset[bits] + count_[bits]);
        }
        symbol_.assign(lengths.size(), 0);
        for (std::size_t value = 0; value < lengths.size(); ++value) {
            if (lengths[value] != 0) {
                symbol_[offset[lengths[value]]++] = static_cast<std::uint16_t>(value);
            }
        }
        return true;
    }

    // -1 when the data ends, -2 on a code that is not in the set.
    int Decode(BitReader& bits) const {
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxBits; ++length) {
            std::uint32_t bit;
            if (!bits.Read(1, bit)) return -1;
            code |= static_cast<int>(bit ^ 1u);
            int count = count_[length];
            if (code - first < count) return symbol_[static_cast<std::size_t>(index + code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -2;
    }

private:
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    std::vector<std::uint16_t> symbol_;
};

// False when the description is damaged or does not give `values` lengths.
bool ReadTree(BitReader& bits, std::size_t values, PrefixCode& code, std::string& why) {
    int count_byte = bits.NextByte();
    if (count_byte < 0) {
        why = "data ends in a tree";
        return false;
    }
    std::vector<std::uint8_t> lengths;
    lengths.reserve(values);
    for (int i = 0; i <= count_byte; ++i) {
        int byte = bits.NextByte();
        if (byte < 0) {
            why = "data ends in a tree";
            return false;
        }
        unsigned repeat = (static_cast<unsigned>(byte) >> 4) + 1;
        auto length = static_cast<std::uint8_t>((byte & 0x0F) + 1);
        if (lengths.size() + repeat > values) {
            why = "a tree with too many values";
            return false;
        }
        lengths.insert(lengths.end(), repeat, length);
    }
    if (lengths.size() != values) {
        why = "a tree with too few values";
        return false;
    }
    if (!code.Build(lengths)) {
        why = "a tree that is no prefix code";
        return false;
    }
    return true;
}

}  // namespace

CodecResult Explode(ByteSource& in, ByteSink& sink, const CodecParams& params) {
    const std::uint64_t size = params.size;
    const std::uint16_t flags = params.flags;
    const bool big_window = (flags & 0x02) != 0;
    const bool literal_tree = (flags & 0x04) != 0;
    const unsigned low_distance_bits = big_window ? 7 : 6;
    const unsigned min_match = literal_tree ? 3 : 2;
    const std::size_t window_size = big_window ? 8192 : 4096;

    std::array<std::uint8_t, kBitChunk> chunk;
    BitReader bits(PullFrom{&in}, chunk);
    ByteOutput out(sink);
    PrefixCode literals, lengths, distances;
    std::string why;
    if ((literal_tree && !ReadTree(bits, 256, literals, why)) || !ReadTree(bits, 64, lengths, why) ||
        !ReadTree(bits, 64, distances, why)) {
        if (bits.read_error()) return {CodecStatus::ReadError, "read error"};
        return {CodecStatus::Damaged, why};
    }

    std::vector<std::uint8_t> window(window_size, 0);
    const std::size_t mask = window_size - 1;
    std::uint64_t written = 0;
    auto ended = [&]() -> CodecResult {
        if (bits.read_error()) return {CodecStatus::ReadError, "read error"};
        return {CodecStatus::Truncated, "data ends early"};
    };
    auto emit = [&](std::uint8_t byte) {
        window[written & mask] = byte;
        ++written;
        out.Put(byte);
    };

    while (written < size) {
        std::uint32_t flag;
        if (!bits.Read(1, flag)) return ended();
        if (flag) {
            std::uint32_t byte;
            if (literal_tree) {
                int symbol = literals.Decode(bits);
                if (symbol == -1) return ended();
                if (symbol < 0) return {CodecStatus::Damaged, "bad literal code"};
                byte = static_cast<std::uint32_t>(symbol);
            } else if (!bits.Read(8, byte)) {
                return ended();
            }
            emit(static_cast<std::uint8_t>(byte));
            if (out.refused()) return {CodecStatus::Refused, "write failed"};
            continue;
        }
        std::uint32_t low;
        if (!bits.Read(low_distance_bits, low)) return ended();
        int high = distances.Decode(bits);
        if (high == -1) return ended();
        if (high < 0) return {CodecStatus::Damaged, "bad distance code"};
        int length_code = lengths.Decode(bits);
        if (length_code == -1) return ended();
        if (length_code < 0) return {CodecStatus::Damaged, "bad length code"};
        std::uint32_t length = static_cast<std::uint32_t>(length_code);
        if (length == 63) {
            std::uint32_t extra;
            if (!bits.Read(8, extra)) return ended();
            length += extra;
        }
        length += min_match;
        std::uint64_t distance = ((static_cast<std::uint64_t>(high) << low_distance_bits) | low) + 1;
        for (std::uint32_t i = 0; i < length && written < size; ++i) {
            std::uint8_t byte = distance > written ? 0 : window[(written - distance) & mask];
            emit(byte);
        }
        if (out.refused()) return {CodecStatus::Refused, "write failed"};
    }
    if (!out.Flush()) return {CodecStatus::Refused, "write failed"};
    return {};
}

}  // namespace zkarc::zip
