#pragma once
// Bits taken LSB-first from each byte, the order of every ARC and PAK
// method that packs bits (squeeze, crush, distill; crunch reads its own
// code groups). Reading past the end is reported, never undefined.
#include <cstdint>

#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {

class LsbBitReader {
public:
    explicit LsbBitReader(ByteSpan data) : data_(data) {}

    // False when fewer than n bits are left (n <= 24).
    bool Read(int n, std::uint32_t& value) {
        if (!Fill(n)) return false;
        value = static_cast<std::uint32_t>(buffer_ & ((1ull << n) - 1));
        buffer_ >>= n;
        count_ -= n;
        return true;
    }
    // -1 at the end of the data.
    int Bit() {
        if (!Fill(1)) return -1;
        int bit = static_cast<int>(buffer_ & 1);
        buffer_ >>= 1;
        --count_;
        return bit;
    }
    // Throws CorruptStream instead of reporting the end.
    std::uint32_t Need(int n, const char* what) {
        std::uint32_t v;
        if (!Read(n, v)) throw CorruptStream(std::string("data ends inside ") + what);
        return v;
    }
    std::size_t byte_position() const { return next_ - static_cast<std::size_t>(count_ / 8); }

private:
    bool Fill(int n) {
        while (count_ < n) {
            if (next_ >= data_.size()) return false;
            buffer_ |= static_cast<std::uint64_t>(data_[next_++]) << count_;
            count_ += 8;
        }
        return true;
    }
    ByteSpan data_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

}  // namespace zkarc::arc
