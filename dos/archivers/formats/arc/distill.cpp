// Method 11, PAK's "distilled": LZ77 over an 8 KiB window with a Huffman
// code whose tree the member carries; no RLE.
//
//   +--------+-----------+----------------------------------------------+
//   | u16 LE | u8        | count values of `width` bits each, then the  |
//   | count  | width     | symbols; all bits LSB-first                  |
//   +--------+-----------+----------------------------------------------+
// The tree: node n has children value[n] (bit 0) and value[n + 1] (bit 1);
// the root is count - 2; a value >= count is the leaf (value - count).
// Symbols: 0-255 a literal, 256 the end, 257 + k a match of k + 3 bytes,
// followed by its distance: a 6-bit class from a fixed prefix code, then
// 0 to 7 extra bits, as many as the output position allows (short early
// on). distance = (class << extra) + bits + 1. The window starts filled with
// blanks: a match may reach before the first byte and copies blanks.
#include <array>

#include "dos/archivers/formats/arc/bit_reader.h"

namespace zkarc::arc {
namespace {

constexpr int kMaxNodes = 0x274;
constexpr std::size_t kWindow = 8192;

// The distance classes: their code lengths and the codes, first bit sent
// in bit 0.
constexpr std::array<std::uint8_t, 64> kClassLength = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr std::array<std::uint8_t, 64> kClassCode = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
};

// Class by (length, code); -1 where no class has that code.
struct ClassTable {
    std::array<std::array<std::int8_t, 256>, 9> by_code;
    constexpr ClassTable() : by_code() {
        for (auto& row : by_code) row.fill(-1);
        for (int i = 0; i < 64; ++i) by_code[kClassLength[i]][kClassCode[i]] = static_cast<std::int8_t>(i);
    }
};
constexpr ClassTable kClasses;

int ExtraBits(std::uint64_t position) {
    static constexpr std::uint64_t kFrom[] = {0x1000 - 0x3c, 0x800 - 0x3c, 0x400 - 0x3c, 0x200 - 0x3c,
                                              0x100 - 0x3c,  0x80 - 0x3c,  0x40 - 0x3c};
    for (int i = 0; i < 7; ++i) {
        if (position >= kFrom[i]) return 7 - i;
    }
    return 0;
}

CodecResult DecodeDistilledBits(ByteSource& in, ByteSink& out);

}  // namespace

CodecResult DecodeDistilled(ByteSource& in, ByteSink& out, const CodecParams&) {
    return Guarded([&]() -> CodecResult { return DecodeDistilledBits(in, out); });
}

namespace {

CodecResult DecodeDistilledBits(ByteSource& in, ByteSink& out) {
    std::uint8_t chunk[1 << 14];
    LsbBitReader bits(PullFrom{&in}, chunk);
    const int count = static_cast<int>(NeedBits(bits, 16, "its tree"));
    const int width = static_cast<int>(NeedBits(bits, 8, "its tree"));
    if (count < 2 || count > kMaxNodes) throw CorruptStream("distilled tree has a bad size");
    if (width < 1 || width > 16) throw CorruptStream("distilled tree has a bad width");
    std::vector<int> value(static_cast<std::size_t>(count));
    for (int& v : value) v = static_cast<int>(NeedBits(bits, static_cast<unsigned>(width), "the distilled tree"));

    std::vector<std::uint8_t> window(kWindow, ' ');
    std::size_t at = 0;  // window position
    std::uint64_t position = 0;
    ByteOutput writer(out);
    auto emit = [&](std::uint8_t b) {
        window[at] = b;
        at = (at + 1) & (kWindow - 1);
        ++position;
        writer.Put(b);
    };

    while (!writer.refused()) {
        int node = count - 2;
        int symbol = -1;
        for (int steps = 0; symbol < 0; ++steps) {
            if (steps > count) throw CorruptStream("distilled tree loops");
            int bit = bits.Bit();
            if (bit < 0 && bits.read_error()) return {CodecStatus::ReadError, "read error"};
            if (bit < 0) throw CorruptStream("distilled data ends without its end code");
            int v = value[static_cast<std::size_t>(node + bit)];
            if (v >= count) {
                symbol = v - count;
            } else {
                if (v + 1 >= count) throw CorruptStream("distilled tree points outside itself");
                node = v;
            }
        }
        if (symbol < 256) {
            emit(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) break;
        const int length = symbol - 257 + 3;
        int cls = -1;
        std::uint32_t code = 0;
        for (int len = 1; len <= 8 && cls < 0; ++len) {
            int bit = bits.Bit();
            if (bit < 0) throw CorruptStream("distilled data ends inside a match");
            code |= static_cast<std::uint32_t>(bit) << (len - 1);
            cls = kClasses.by_code[len][code];
        }
        if (cls < 0) throw CorruptStream("distilled distance code unknown");
        const int extra = ExtraBits(position);
        std::uint32_t low = extra > 0 ? NeedBits(bits, static_cast<unsigned>(extra), "a match") : 0;
        const std::size_t distance = (static_cast<std::size_t>(cls) << extra) + low + 1;
        if (distance > kWindow) throw CorruptStream("distilled match reaches beyond the window");
        for (int k = 0; k < length; ++k) emit(window[(at - distance) & (kWindow - 1)]);
    }
    return Finished(bits.read_error(), writer);
}

}  // namespace

}  // namespace zkarc::arc
