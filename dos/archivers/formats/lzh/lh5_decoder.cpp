#include "dos/archivers/formats/lzh/lh5_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "dos/archivers/common/bit_reader.h"

namespace zkarc::lzh {
namespace {

// The format's alphabets: 510 literal/length codes (256 literals, match
// lengths 3..256), 19 codes for the code lengths of that table, and one
// offset code per bit length of a distance.
constexpr unsigned kLiteralCodes = 510, kLiteralCountBits = 9;
constexpr unsigned kTempCodes = 19, kTempCountBits = 5;
constexpr unsigned kMaxCodeBits = 16;
constexpr unsigned kMinMatch = 3;

struct MethodShape {
    unsigned offset_codes;       // distances up to 2^(offset_codes - 1)
    unsigned offset_count_bits;  // width of the offset table's code count
};

// -lh4- is -lh5- with half the window; its writers never use the 14th
// offset code, and taking it costs nothing.
MethodShape ShapeOf(std::string_view method) {
    if (method == "-lh4-" || method == "-lh5-") return {14, 4};
    if (method == "-lh6-") return {16, 5};
    if (method == "-lh7-") return {17, 5};
    return {0, 0};
}

constexpr std::size_t kHistory = 1 << 16;  // the largest window
constexpr std::size_t kFlushAt = 1 << 20;  // bytes unpacked before the sink gets them
constexpr std::size_t kSlack = 256 + 16;   // one match and the 8-byte copies' overrun
constexpr std::size_t kInputBuffer = 1 << 18;

// Bits most significant first, pulled from the packed bytes into the
// decoder's input buffer.
using BitReader = zkarc::BitReader<BitOrder::MsbFirst, PullFrom>;

// A canonical Huffman code (codes of one length consecutive, in symbol
// order; shorter lengths first), decoded by a table of the next FastBits
// bits and, for the rare longer codes, by the first code of each length.
template <unsigned FastBits, unsigned Symbols>
class HuffmanTable {
public:
    // A table of one symbol that takes no bits: the format's n = 0 form.
    void SetSingle(unsigned symbol) { single_ = static_cast<int>(symbol); }

    // False when the lengths claim more codes than there are (an
    // incomplete table is taken; its missing codes are damage when met).
    bool Build(const std::uint8_t* lengths, unsigned n) {
        single_ = -1;
        std::array<std::uint16_t, kMaxCodeBits + 1> count{};
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left = left * 2 - count[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxCodeBits + 2> index{};
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) index[len + 1] = index[len] + count[len];
        std::uint32_t code = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            first_code_[len] = code;
            first_index_[len] = index[len];
            count_[len] = count[len];
            code = (code + count[len]) << 1;
        }
        for (unsigned s = 0; s < n; ++s) {
            if (lengths[s] != 0) sorted_[index[lengths[s]]++] = static_cast<std::uint16_t>(s);
        }
        fast_.fill(0);
        for (unsigned len = 1; len <= FastBits; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k) {
                const unsigned symbol = sorted_[first_index_[len] + k];
                const unsigned from = (first_code_[len] + k) << (FastBits - len);
                const unsigned to = from + (1u << (FastBits - len));
                std::fill(fast_.begin() + from, fast_.begin() + to, static_cast<std::uint16_t>(symbol << 5 | len));
            }
        }
        return true;
    }

    // The next symbol, or -1 for a code the table does not hold. Needs 16
    // bits in the reader.
    int Decode(BitReader& in) const {
        if (single_ >= 0) return single_;
        const unsigned entry = fast_[in.Peek(FastBits)];
        if (entry != 0) {
            in.Skip(entry & 31);
            return static_cast<int>(entry >> 5);
        }
        for (unsigned len = FastBits + 1; len <= kMaxCodeBits; ++len) {
            const unsigned offset = in.Peek(len) - first_code_[len];
            if (offset < count_[len]) {
                in.Skip(len);
                return sorted_[first_index_[len] + offset];
            }
        }
        return -1;
    }

private:
    std::array<std::uint16_t, 1u << FastBits> fast_{};  // symbol << 5 | length; 0: look further
    std::array<std::uint32_t, kMaxCodeBits + 1> first_code_{};
    std::array<std::uint16_t, kMaxCodeBits + 1> first_index_{};
    std::array<std::uint16_t, kMaxCodeBits + 1> count_{};
    std::array<std::uint16_t, Symbols> sorted_{};
    int single_ = -1;
};

}  // namespace

namespace {

// A 3-bit length, 7 and up continued by one 1 bit per step and a 0.
bool ReadLength(BitReader& in, std::uint8_t& length) {
    unsigned c = in.Peek(3);
    if (c == 7) {
        const unsigned ones = static_cast<unsigned>(std::countl_one(in.Bits() << 3));
        c += ones;
        if (c > kMaxCodeBits) return false;
        in.Skip(3 + ones + 1);
    } else {
        in.Skip(3);
    }
    length = static_cast<std::uint8_t>(c);
    return true;
}

// The temp and offset tables: a count, then lengths; the temp table has a
// 2-bit run of zero lengths after its third.
template <unsigned FastBits, unsigned Symbols>
bool ReadSmallTable(BitReader& in, HuffmanTable<FastBits, Symbols>& table, unsigned symbols, unsigned count_bits,
                    int zeros_after) {
    in.Refill();
    const unsigned n = in.Get(count_bits);
    if (n == 0) {
        const unsigned single = in.Get(count_bits);
        if (single >= symbols) return false;
        table.SetSingle(single);
        return true;
    }
    if (n > symbols) return false;
    std::array<std::uint8_t, Symbols> lengths{};
    unsigned i = 0;
    while (i < n) {
        in.Refill();
        if (!ReadLength(in, lengths[i++])) return false;
        if (static_cast<int>(i) == zeros_after) {
            i = std::min(i + in.Get(2), n);
        }
    }
    return table.Build(lengths.data(), n);
}

using TempTable = HuffmanTable<8, kTempCodes>;
using LiteralTable = HuffmanTable<12, kLiteralCodes>;
using OffsetTable = HuffmanTable<8, 17>;

bool ReadLiteralTable(BitReader& in, const TempTable& temp, LiteralTable& literal) {
    in.Refill();
    const unsigned n = in.Get(kLiteralCountBits);
    if (n == 0) {
        const unsigned single = in.Get(kLiteralCountBits);
        if (single >= kLiteralCodes) return false;
        literal.SetSingle(single);
        return true;
    }
    if (n > kLiteralCodes) return false;
    std::array<std::uint8_t, kLiteralCodes> lengths{};
    unsigned i = 0;
    while (i < n) {
        in.Refill();
        const int c = temp.Decode(in);
        if (c < 0) return false;
        if (c <= 2) {
            const unsigned zeros = c == 0 ? 1 : c == 1 ? in.Get(4) + 3 : in.Get(kLiteralCountBits) + 20;
            // A run past the count only ends the table early.
            i = std::min(i + zeros, n);
        } else {
            lengths[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    return literal.Build(lengths.data(), n);
}

}  // namespace

struct Lh5Decoder::State {
    TempTable temp;
    LiteralTable literal;
    OffsetTable offset;
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kHistory + kFlushAt + kSlack);
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kInputBuffer);
};

Lh5Decoder::Lh5Decoder() : state_(std::make_unique<State>()) {}
Lh5Decoder::~Lh5Decoder() = default;

bool Lh5Decoder::Handles(std::string_view method) { return ShapeOf(method).offset_codes != 0; }

CodecResult Lh5Decoder::Decode(std::string_view method, ByteSource& source, ByteSink& sink, const CodecParams& params) {
    const CodecResult damaged{CodecStatus::Damaged, "damaged data"}, refused{CodecStatus::Refused, "write failed"};
    const MethodShape shape = ShapeOf(method);
    if (shape.offset_codes == 0) return damaged;
    const std::uint64_t original_size = params.size;
    State& s = *state_;
    BitReader in(PullFrom{&source}, s.input);
    std::uint8_t* const base = s.window.data();
    // The window starts out as blanks, as far back as a distance can reach.
    const std::size_t reach = std::size_t{1} << (shape.offset_codes - 1);
    std::memset(base + kHistory - reach, ' ', reach);
    std::uint8_t* out = base + kHistory;
    std::uint8_t* const flush_at = base + kHistory + kFlushAt;
    std::uint64_t left = original_size;  // bytes still to come, the ones in the buffer counted

    auto flush = [&]() -> bool {
        const std::size_t n = static_cast<std::size_t>(out - (base + kHistory));
        if (n == 0) return true;
        if (!sink.Write(base + kHistory, n)) return false;
        std::memmove(base, out - kHistory, kHistory);
        out = base + kHistory;
        return true;
    };
    // What was unpacked before the damage still goes out.
    auto fail = [&](const CodecResult& why) {
        if (&why == &damaged && !flush()) return refused;
        if (&why == &damaged && in.read_error()) return CodecResult{CodecStatus::ReadError, "read error"};
        return why;
    };

    unsigned codes_left = 0;
    while (left > 0) {
        if (codes_left == 0) {
            in.Refill();
            codes_left = in.Get(16);
            if (codes_left == 0 || in.Overrun()) return fail(damaged);
            if (!ReadSmallTable(in, s.temp, kTempCodes, kTempCountBits, 3) ||
                !ReadLiteralTable(in, s.temp, s.literal) ||
                !ReadSmallTable(in, s.offset, shape.offset_codes, shape.offset_count_bits, -1) || in.Overrun()) {
                return fail(damaged);
            }
        }
        // Codes until the block, the member or the buffer ends.
        while (codes_left > 0 && left > 0 && out < flush_at) {
            --codes_left;
            in.Refill();
            const int c = s.literal.Decode(in);
            if (c < 0) return fail(damaged);
            if (c < 256) {
                *out++ = static_cast<std::uint8_t>(c);
                --left;
                continue;
            }
            const int p = s.offset.Decode(in);
            if (p < 0) return fail(damaged);
            const std::size_t distance = (p <= 1 ? static_cast<std::size_t>(p)
                                                 : (std::size_t{1} << (p - 1)) + in.Get(static_cast<unsigned>(p - 1))) +
                                         1;
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<unsigned>(c) - 256 + kMinMatch, left));
            const std::uint8_t* from = out - distance;
            if (distance >= 8) {
                for (std::size_t i = 0; i < length; i += 8) std::memcpy(out + i, from + i, 8);
            } else {
                for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
            }
            out += length;
            left -= length;
        }
        if (in.Overrun()) return fail(damaged);
        if (out >= flush_at && !flush()) return fail(refused);
    }
    if (!flush()) return fail(refused);
    return {};
}

}  // namespace zkarc::lzh
