/*
 * Computes the members' checksum by table lookup, with tables built at compile time; value_
 * carries the remainder between Update calls, so data may come in pieces of any size.
 */
#include "dos/archivers/formats/arc/crc16.h"

#include <array>

namespace zkarc::arc {
namespace {

// Eight tables, so the loop takes eight bytes per step (slicing by eight).
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[0][i] = static_cast<std::uint16_t>(c);
    }
    // Table k holds the remainder of a byte followed by k zero bytes: table k - 1's entry run
    // through one more zero byte.
    for (unsigned i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) {
            std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
        }
    }
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

void Crc16::Update(const std::uint8_t* data, std::size_t size) {
    std::uint16_t c = value_;
    while (size >= 8) {
        c ^= static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        // The first byte has seven more behind it and so takes table 7, the last takes table 0.
        c = kTables[7][c & 0xFF] ^ kTables[6][c >> 8] ^ kTables[5][data[2]] ^
            kTables[4][data[3]] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^
            kTables[1][data[6]] ^ kTables[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size--) c = static_cast<std::uint16_t>((c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF]);
    value_ = c;
}

std::uint16_t ComputeCrc16(const std::uint8_t* data, std::size_t size) {
    Crc16 crc;
    crc.Update(data, size);
    return crc.value();
}

}  // namespace zkarc::arc
