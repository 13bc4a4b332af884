#pragma once
// CRC-16/ARC: reflected polynomial 0xA001 (x^16+x^15+x^2+1), initial value
// 0, no final xor. Every ARC and PAK header carries it over the member's
// original (uncompressed) bytes.
#include <cstddef>
#include <cstdint>

namespace zkarc::arc {

class Crc16 {
public:
    void Update(const std::uint8_t* data, std::size_t size);
    std::uint16_t value() const { return value_; }

private:
    std::uint16_t value_ = 0;
};

std::uint16_t ComputeCrc16(const std::uint8_t* data, std::size_t size);

}  // namespace zkarc::arc
