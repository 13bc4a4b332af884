#pragma once
// The two checksums of the formats.
//
// CRC-16/ARC: the reflected polynomial 0xA001 (x^16 + x^15 + x^2 + 1),
// initial value 0, no final xor. ARC and PAK headers carry it over a
// member's original bytes; LHarc took the same sum over for LZH members and
// headers.
//
// CRC-32 (ISO-HDLC): the reflected polynomial 0xEDB88320, initial value and
// final xor all ones, as ZIP keeps it; zlib's crc32 computes it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zkarc {

class Crc16 {
public:
    Crc16() = default;
    explicit Crc16(std::uint16_t carried) : value_(carried) {}
    void Update(std::span<const std::uint8_t> bytes);
    void Update(const void* data, std::size_t size) { Update(std::span(static_cast<const std::uint8_t*>(data), size)); }
    std::uint16_t value() const { return value_; }

private:
    std::uint16_t value_ = 0;
};

std::uint16_t Crc16Of(std::span<const std::uint8_t> bytes);
inline std::uint16_t Crc16Of(const void* data, std::size_t size) {
    return Crc16Of(std::span(static_cast<const std::uint8_t*>(data), size));
}

// Both sums over `bytes`, carried on from `crc`, the sum of what came
// before (0 for nothing).
std::uint16_t Crc16Arc(std::string_view bytes, std::uint16_t crc = 0);
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace zkarc
