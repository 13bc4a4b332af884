#include "dos/archivers/formats/arc/lzw_dynamic.h"

#include <cstring>
#include <memory>

#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {
namespace {

constexpr int kInitialBits = 9;
constexpr unsigned kClear = 256;
constexpr unsigned kFirstFree = 257;
constexpr int kCrunchBits = 12;
constexpr int kSquashBits = 13;
constexpr std::size_t kCrunchCheckGap = 2048;
constexpr std::size_t kSquashCheckGap = 10000;

unsigned MaxCode(int bits, int max_bits) { return bits == max_bits ? (1u << max_bits) : (1u << bits) - 1; }

// Reads codes group by group, the way the writer grouped them.
class CodeReader {
public:
    CodeReader(ByteSpan data, int max_bits) : data_(data), max_bits_(max_bits) {}

    // -1 at the end of the data.
    int Next(unsigned free_ent) {
        if (clear_ || offset_ >= size_bits_ || free_ent > max_code_) {
            if (free_ent > max_code_) {
                if (bits_ < max_bits_) ++bits_;
                max_code_ = MaxCode(bits_, max_bits_);
            }
            if (clear_) {
                bits_ = kInitialBits;
                max_code_ = MaxCode(bits_, max_bits_);
                clear_ = false;
            }
            std::size_t left = data_.size() - next_;
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(bits_), left);
            if (take == 0) return -1;
            group_ = next_;
            group_size_ = take;
            next_ += take;
            offset_ = 0;
            size_bits_ = static_cast<long>(take * 8) - (bits_ - 1);
            if (size_bits_ <= 0) return -1;  // a few stray bits, no whole code
        }
        std::size_t at = group_ + static_cast<std::size_t>(offset_ >> 3);
        std::uint32_t window = 0;
        for (std::size_t k = 0; k < 3 && at + k < group_ + group_size_; ++k)
            window |= static_cast<std::uint32_t>(data_[at + k]) << (8 * k);
        int code = static_cast<int>((window >> (offset_ & 7)) & ((1u << bits_) - 1));
        offset_ += bits_;
        return code;
    }
    void Clear() { clear_ = true; }

private:
    ByteSpan data_;
    int max_bits_;
    int bits_ = kInitialBits;
    unsigned max_code_ = (1u << kInitialBits) - 1;
    bool clear_ = false;
    std::size_t next_ = 0, group_ = 0, group_size_ = 0;
    long offset_ = 0, size_bits_ = 0;
};

}  // namespace

void DecodeLzw(ByteSpan data, int max_bits, StageWriter& out) {
    const unsigned table_size = 1u << max_bits;
    std::vector<std::uint16_t> prefix(table_size, 0);
    std::vector<std::uint8_t> suffix(table_size, 0);
    std::vector<std::uint8_t> stack(table_size + 1);
    for (unsigned i = 0; i < 256; ++i) suffix[i] = static_cast<std::uint8_t>(i);

    CodeReader reader(data, max_bits);
    unsigned free_ent = kFirstFree;
    int first = reader.Next(free_ent);
    if (first < 0) return;
    if (first >= 256) throw CorruptStream("LZW data starts with a string code");
    unsigned old_code = static_cast<unsigned>(first);
    std::uint8_t fin_char = static_cast<std::uint8_t>(first);
    out.Put(fin_char);

    for (;;) {
        int next = reader.Next(free_ent);
        if (next < 0) break;
        unsigned code = static_cast<unsigned>(next);
        if (code == kClear) {
            reader.Clear();
            free_ent = kFirstFree - 1;
            next = reader.Next(free_ent);
            if (next < 0) break;
            code = static_cast<unsigned>(next);
        }
        const unsigned in_code = code;
        std::size_t depth = 0;
        if (code > free_ent) throw CorruptStream("LZW code not yet defined");
        if (code == free_ent) {
            stack[depth++] = fin_char;
            code = old_code;
        }
        while (code >= 256) {
            if (depth >= table_size) throw CorruptStream("LZW string table loops");
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        fin_char = suffix[code];
        stack[depth++] = fin_char;
        while (depth > 0) out.Put(stack[--depth]);
        if (free_ent < table_size) {
            prefix[free_ent] = static_cast<std::uint16_t>(old_code);
            suffix[free_ent] = fin_char;
            ++free_ent;
        }
        old_code = in_code;
    }
}

namespace {

// compress(1)'s writer, with an open-addressing table for (prefix, byte).
class LzwWriter {
public:
    LzwWriter(int max_bits, std::size_t check_gap, const Bytes& prefix, std::size_t give_up_at)
        : max_bits_(max_bits),
          table_size_(1u << max_bits),
          hash_bits_(max_bits + 2),
          keys_(std::make_unique<std::uint32_t[]>(std::size_t{1} << hash_bits_)),
          codes_(std::make_unique<std::uint16_t[]>(std::size_t{1} << hash_bits_)),
          check_gap_(check_gap),
          give_up_at_(give_up_at),
          out_(prefix) {
        ClearTable();
    }

    bool Run(ByteSpan data) {
        if (data.empty()) return true;
        unsigned ent = data[0];
        std::size_t checkpoint = check_gap_;
        const std::uint32_t mask = (1u << hash_bits_) - 1;
        for (std::size_t i = 1; i < data.size(); ++i) {
            const std::uint32_t key = ((ent << 8) | data[i]) + 1;
            std::uint32_t h = (key * 2654435761u) >> (32 - hash_bits_);
            bool found = false;
            while (keys_[h] != 0) {
                if (keys_[h] == key) {
                    ent = codes_[h];
                    found = true;
                    break;
                }
                h = (h + 1) & mask;
            }
            if (found) continue;
            Output(ent);
            if (out_.size() >= give_up_at_) return false;
            ent = data[i];
            if (free_ent_ < table_size_) {
                keys_[h] = key;
                codes_[h] = static_cast<std::uint16_t>(free_ent_++);
            } else if (i + 1 >= checkpoint) {
                checkpoint = i + 1 + check_gap_;
                CheckRatio(i + 1);
            }
        }
        Output(ent);
        if (offset_ > 0) out_.insert(out_.end(), group_, group_ + (offset_ + 7) / 8);
        return out_.size() < give_up_at_;
    }
    Bytes Take() { return std::move(out_); }

private:
    void ClearTable() {
        std::memset(keys_.get(), 0, sizeof(std::uint32_t) << hash_bits_);
        free_ent_ = kFirstFree;
    }

    void CheckRatio(std::size_t in_count) {
        // The ratio as compress(1) scales it: input per output byte, times 256.
        std::uint64_t out_count = std::max<std::size_t>(out_.size(), 1);
        std::uint64_t ratio = (static_cast<std::uint64_t>(in_count) << 8) / out_count;
        if (ratio > ratio_) {
            ratio_ = ratio;
            return;
        }
        ratio_ = 0;
        ClearTable();
        clear_pending_ = true;
        Output(kClear);
    }

    void Output(unsigned code) {
        const int at = offset_;
        std::uint32_t v = code << (at & 7);
        std::uint8_t* p = group_ + (at >> 3);
        p[0] |= static_cast<std::uint8_t>(v);
        p[1] |= static_cast<std::uint8_t>(v >> 8);
        p[2] |= static_cast<std::uint8_t>(v >> 16);
        offset_ += bits_;
        if (offset_ == bits_ * 8) FlushGroup();
        if (free_ent_ > max_code_ || clear_pending_) {
            if (offset_ > 0) FlushGroup();
            if (clear_pending_) {
                bits_ = kInitialBits;
                clear_pending_ = false;
            } else {
                ++bits_;
            }
            max_code_ = MaxCode(bits_, max_bits_);
        }
    }
    // A whole group of bits_ bytes, padded with zero bits.
    void FlushGroup() {
        out_.insert(out_.end(), group_, group_ + bits_);
        std::memset(group_, 0, sizeof group_);
        offset_ = 0;
    }

    const int max_bits_;
    const unsigned table_size_;
    const int hash_bits_;
    std::unique_ptr<std::uint32_t[]> keys_;  // (prefix << 8 | byte) + 1; 0 is empty
    std::unique_ptr<std::uint16_t[]> codes_;
    const std::size_t check_gap_;
    const std::size_t give_up_at_;
    Bytes out_;
    unsigned free_ent_ = kFirstFree;
    int bits_ = kInitialBits;
    unsigned max_code_ = (1u << kInitialBits) - 1;
    bool clear_pending_ = false;
    std::uint64_t ratio_ = 0;
    std::uint8_t group_[16] = {};
    int offset_ = 0;  // bits used in group_
};

}  // namespace

std::optional<Bytes> EncodeLzw(ByteSpan data, int max_bits, std::size_t check_gap, const Bytes& prefix,
                               std::size_t give_up_at) {
    LzwWriter writer(max_bits, check_gap, prefix, give_up_at);
    if (!writer.Run(data)) return std::nullopt;
    return writer.Take();
}

void DecodeCrunched(ByteSpan packed, ByteStage& out) {
    if (packed.empty()) throw CorruptStream("crunched data is empty");
    if (packed[0] != kCrunchBits) throw CorruptStream("crunched data is not 12-bit");
    Rle90Decoder rle(out);
    StageWriter writer(rle);
    DecodeLzw(packed.subspan(1), kCrunchBits, writer);
    writer.Flush();
    rle.Finish();
}

void DecodeSquashed(ByteSpan packed, ByteStage& out) {
    StageWriter writer(out);
    DecodeLzw(packed, kSquashBits, writer);
    writer.Flush();
}

std::optional<Bytes> EncodeCrunched(ByteSpan original, std::size_t give_up_at) {
    Bytes rle = Rle90Encode(original);
    return EncodeLzw(rle, kCrunchBits, kCrunchCheckGap, Bytes{kCrunchBits}, give_up_at);
}

std::optional<Bytes> EncodeSquashed(ByteSpan original, std::size_t give_up_at) {
    return EncodeLzw(original, kSquashBits, kSquashCheckGap, Bytes{}, give_up_at);
}

}  // namespace zkarc::arc
