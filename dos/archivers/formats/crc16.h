#pragma once
// CRC-16/ARC: the reflected polynomial 0xA001 (x^16 + x^15 + x^2 + 1),
// initial value 0, no final xor. ARC and PAK headers carry it over a
// member's original bytes; LHarc took the same sum over for LZH members and
// headers.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zkarc {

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
inline std::uint16_t Crc16Of(const void* data, std::size_t size) {
    return Crc16Of(std::span(static_cast<const std::uint8_t*>(data), size));
}

}  // namespace zkarc
