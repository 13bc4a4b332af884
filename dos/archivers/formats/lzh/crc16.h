#pragma once
// CRC-16 of LZH members and headers: the reflected polynomial 0xA001
// (x^16 + x^15 + x^2 + 1), initial value 0, no final xor. The same sum ARC
// uses; LHarc took it over.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zkarc::lzh {

class Crc16 {
public:
    void Update(std::span<const std::uint8_t> bytes);
    void Update(const void* data, std::size_t size) {
        Update(std::span(static_cast<const std::uint8_t*>(data), size));
    }
    std::uint16_t value() const { return value_; }

private:
    std::uint16_t value_ = 0;
};

std::uint16_t Crc16Of(std::span<const std::uint8_t> bytes);

}  // namespace zkarc::lzh
