#pragma once
// The one bit reader of every decoder. The bit order is the format's:
// ZIP (shrink, implode) and ARC/PAK (squeeze, crush, distill) take bits
// from the low end of each byte, LZH from the high end.
//
// The bytes are either all in memory (a span) or pulled from a source
// into a buffer the caller owns. A 64-bit register is refilled eight bytes
// at a time while the buffer holds that many. Past the end of the bytes
// zeros come in, counted: the unchecked calls (Refill, Peek, Skip, Get)
// stay branch-free and Overrun() says afterwards whether the data ran out;
// the checked ones (Read, Bit, NextByte) report the end at once.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace zkarc {

enum class BitOrder { LsbFirst, MsbFirst };

// A source that has nothing beyond the span the reader was given. Every
// source: up to buffer.size() bytes into buffer; 0 at the end, negative on
// a read error.
struct NoMoreBytes {
    std::ptrdiff_t operator()(std::span<std::uint8_t>) const { return 0; }
};

template <BitOrder Order, class Source = NoMoreBytes>
class BitReader {
public:
    // All the bytes, in memory.
    explicit BitReader(std::span<const std::uint8_t> data) requires std::is_same_v<Source, NoMoreBytes>
        : next_(data.data()), end_(data.data() + data.size()) {}
    // Bytes pulled from `source` into `buffer` as they are needed.
    BitReader(Source source, std::span<std::uint8_t> buffer) : source_(std::move(source)), buffer_(buffer) {}

    // At least 56 bits are then in the register (56..63).
    [[gnu::always_inline]] void Refill() {
        if (end_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next_, 8);
            if constexpr (Order == BitOrder::MsbFirst) {
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                bits_ |= word >> count_;
            } else {
                if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
                bits_ |= word << count_;
            }
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        // The end of the bytes in memory is a branch or two; pulling more
        // from a source is kept out of the decoders' loops.
        if constexpr (std::is_same_v<Source, NoMoreBytes>) {
            RefillByBytes();
        } else {
            RefillFromSource();
        }
    }
    // The next n bits (1 <= n <= 32), the first of them the value's high
    // bit (MSB-first) or its low bit (LSB-first), as the formats define.
    unsigned Peek(unsigned n) const {
        if constexpr (Order == BitOrder::MsbFirst) {
            return static_cast<unsigned>(bits_ >> (64 - n));
        } else {
            return static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n) - 1));
        }
    }
    void Skip(unsigned n) {
        if constexpr (Order == BitOrder::MsbFirst) {
            bits_ <<= n;
        } else {
            bits_ >>= n;
        }
        count_ -= n;
    }
    unsigned Get(unsigned n) {
        if (n == 0) return 0;
        const unsigned v = Peek(n);
        Skip(n);
        return v;
    }
    // The register, its next bit first (MSB-first only).
    std::uint64_t Bits() const requires(Order == BitOrder::MsbFirst) { return bits_; }
    // More bits were taken than the bytes hold.
    bool Overrun() const { return zeros_ * 8 > count_; }

    // n bits (n <= 32); false, taking none, when fewer are left.
    [[gnu::always_inline]] bool Read(unsigned n, std::uint32_t& value) {
        if (count_ < n) Refill();
        if (Left() < static_cast<std::int64_t>(n)) return false;
        value = Get(n);
        return true;
    }
    // One bit; -1 at the end.
    [[gnu::always_inline]] int Bit() {
        if (count_ == 0) Refill();
        if (Left() < 1) return -1;
        return static_cast<int>(Get(1));
    }
    // A whole byte, where the stream is at a byte boundary (the tables
    // some formats put before their bits); -1 at the end.
    int NextByte() {
        std::uint32_t v;
        return Read(8, v) ? static_cast<int>(v) : -1;
    }
    // The source reported a read error (the end came from it).
    bool read_error() const { return read_error_; }

private:
    [[gnu::noinline]] void RefillFromSource() { RefillByBytes(); }
    [[gnu::always_inline]] void RefillByBytes() {
        // Below 56, so the register never holds 64 bits: the fast path
        // above shifts by the count and must not shift by 64.
        while (count_ < 56) {
            if (next_ == end_ && !Fetch()) {
                ++zeros_;
                count_ += 8;
                continue;
            }
            if constexpr (Order == BitOrder::MsbFirst) {
                bits_ |= static_cast<std::uint64_t>(*next_++) << (56 - count_);
            } else {
                bits_ |= static_cast<std::uint64_t>(*next_++) << count_;
            }
            count_ += 8;
        }
    }
    // Real bits in the register; negative after an overrun.
    std::int64_t Left() const { return static_cast<std::int64_t>(count_) - static_cast<std::int64_t>(zeros_ * 8); }
    bool Fetch() {
        if (exhausted_) return false;
        const std::ptrdiff_t got = source_(buffer_);
        if (got <= 0) {
            exhausted_ = true;
            read_error_ = got < 0;
            return false;
        }
        next_ = buffer_.data();
        end_ = next_ + got;
        return true;
    }

    Source source_{};
    std::span<std::uint8_t> buffer_;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint64_t zeros_ = 0;
    bool exhausted_ = false;
    bool read_error_ = false;
};

}  // namespace zkarc
