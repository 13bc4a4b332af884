/*
 * Computes CRC-16 from tables built at compile time and leaves CRC-32 to zlib. Crc16::Update
 * carries the sum in value_, so feeding data in pieces gives the same result as feeding it whole;
 * the free functions wrap it.
 */
#include "dos/archivers/common/crc.h"

#include <zlib.h>

#include <array>

namespace zkarc {
namespace {

// Eight tables (slicing by eight): the CRC is on the path of every byte that
// is packed or unpacked, so it is worth eight lookups per eight bytes.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        t[0][i] = static_cast<std::uint16_t>(r);
    }
    for (unsigned i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) {
            std::uint16_t prev = t[k - 1][i];
            // t[k][i] is the effect of byte i followed by k zero bytes, built from t[k - 1]. t[0]
            // must be complete first, since any of its entries may be needed.
            t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
        }
    }
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

void Crc16::Update(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = value_;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        // The 16-bit sum reaches only the first two bytes. Byte 0 has seven bytes after it, so it
        // uses table 7; byte 7 has none and uses table 0.
        crc ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
        crc = kTables[7][crc & 0xFF] ^ kTables[6][crc >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^
              kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    value_ = static_cast<std::uint16_t>(crc);
}

std::uint16_t Crc16Of(std::span<const std::uint8_t> bytes) {
    Crc16 crc;
    crc.Update(bytes);
    return crc.value();
}

std::uint16_t Crc16Arc(std::string_view bytes, std::uint16_t crc) {
    Crc16 sum(crc);
    sum.Update(bytes.data(), bytes.size());
    return sum.value();
}

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
    return static_cast<std::uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace zkarc
