/*
 * Packs and unpacks LZW codes for two methods that differ in width limit, check gap, leading byte
 * and RLE90 stage. Decoding pulls codes through CodeReader, rebuilds each string backwards on a
 * stack and passes it to the output, which for crunched data is the RLE90 decoder. Encoding feeds
 * LzwWriter pieces through Put and then calls Finish once, provided no Put returned false. Reader
 * and writer must change code width after the same code, though the reader's table lags one entry
 * behind, so any change to when entries are added has to be made on both sides.
 */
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
// Crunch counts this gap in bytes that have been through RLE90, squash in original bytes, since
// each gap counts what LzwWriter is fed.
constexpr std::size_t kCrunchCheckGap = 2048;
constexpr std::size_t kSquashCheckGap = 10000;

// At the limit this is one more than the largest code (4096 for 12 bits), which free_ent never
// exceeds, so the width stops growing; below it, 9 bits give 511.
unsigned MaxCode(int bits, int max_bits) { return bits == max_bits ? (1u << max_bits) : (1u << bits) - 1; }

// Reads codes group by group, the way the writer grouped them.
class CodeReader {
public:
    CodeReader(ByteInput& in, int max_bits) : in_(in), max_bits_(max_bits) {}

    // -1 at the end of the data.
    [[gnu::always_inline]] int Next(unsigned free_ent) {
        // Both offsets start at 0, so the first call loads a group too. A change of width or a
        // CLEAR drops whatever is left of the current group.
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
            // A code lies wholly inside its group: the bytes after a short
            // last group are masked off, whatever they hold.
            const std::size_t take = in_.Take(group_, static_cast<std::size_t>(bits_));
            if (take == 0) return -1;
            offset_ = 0;
            // The limit for where a whole code can still begin: 9 bytes at 9 bits give 72 - 8 =
            // 64, so the eighth code, at bit 63, is the last.
            size_bits_ = static_cast<long>(take * 8) - (bits_ - 1);
            if (size_bits_ <= 0) return -1;  // a few stray bits, no whole code
        }
        const std::size_t at = static_cast<std::size_t>(offset_ >> 3);
        // Three bytes are enough: a 13-bit code starting at bit 7 of a byte ends within 20 bits.
        const std::uint32_t window = group_[at] | static_cast<std::uint32_t>(group_[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(group_[at + 2]) << 16;
        int code = static_cast<int>((window >> (offset_ & 7)) & ((1u << bits_) - 1));
        offset_ += bits_;
        return code;
    }
    void Clear() { clear_ = true; }

private:
    ByteInput& in_;
    int max_bits_;
    int bits_ = kInitialBits;
    unsigned max_code_ = (1u << kInitialBits) - 1;
    bool clear_ = false;
    std::uint8_t group_[16 + 3] = {};  // room for the last code's three-byte window
    long offset_ = 0, size_bits_ = 0;
};

}  // namespace

void DecodeLzw(ByteInput& in, int max_bits, ByteOutput& out) {
    const unsigned table_size = 1u << max_bits;
    std::vector<std::uint16_t> prefix(table_size, 0);
    std::vector<std::uint8_t> suffix(table_size, 0);
    std::vector<std::uint8_t> stack(table_size + 1);
    for (unsigned i = 0; i < 256; ++i) suffix[i] = static_cast<std::uint8_t>(i);

    CodeReader reader(in, max_bits);
    unsigned free_ent = kFirstFree;
    int first = reader.Next(free_ent);
    if (first < 0) return;
    // No string exists yet, so the first code must be a literal; it also makes no table entry,
    // which is why the reader lags behind the writer.
    if (first >= 256) throw CorruptStream("LZW data starts with a string code");
    unsigned old_code = static_cast<unsigned>(first);
    std::uint8_t fin_char = static_cast<std::uint8_t>(first);
    out.Put(fin_char);

    while (!out.refused()) {
        int next = reader.Next(free_ent);
        if (next < 0) break;
        unsigned code = static_cast<unsigned>(next);
        if (code == kClear) {
            reader.Clear();
            // Starting at 256 lets the first code after CLEAR fill that slot, so the next real
            // entry is 257 and the width grows in step with the writer.
            free_ent = kFirstFree - 1;
            next = reader.Next(free_ent);
            if (next < 0) break;
            code = static_cast<unsigned>(next);
        }
        const unsigned in_code = code;
        std::size_t depth = 0;
        if (code > free_ent) throw CorruptStream("LZW code not yet defined");
        // The code names the entry about to be made: the previous string plus its own first byte,
        // still in fin_char. For "aaa" the writer sends 97 and 257; the reader meets 257 while
        // free_ent is 257 and puts out "aa".
        if (code == free_ent) {
            stack[depth++] = fin_char;
            code = old_code;
        }
        while (code >= 256) {
            // The check leaves one slot of the stack for the literal pushed after the loop.
            if (depth >= table_size) throw CorruptStream("LZW string table loops");
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        fin_char = suffix[code];
        stack[depth++] = fin_char;
        while (depth > 0) out.Put(stack[--depth]);
        // The new entry is the previous string plus the first byte of this one. A full table stays
        // as it is until a CLEAR.
        if (free_ent < table_size) {
            prefix[free_ent] = static_cast<std::uint16_t>(old_code);
            suffix[free_ent] = fin_char;
            ++free_ent;
        }
        old_code = in_code;
    }
}

// The hash has four slots per code, so it is at most a quarter full and probing always meets an
// empty slot. The prefix counts toward give_up_at.
LzwWriter::LzwWriter(int max_bits, std::size_t check_gap, const Bytes& prefix, std::uint64_t give_up_at, ByteSink& out)
    : max_bits_(max_bits),
      table_size_(1u << max_bits),
      hash_bits_(max_bits + 2),
      keys_(std::make_unique<std::uint32_t[]>(std::size_t{1} << hash_bits_)),
      codes_(std::make_unique<std::uint16_t[]>(std::size_t{1} << hash_bits_)),
      check_gap_(check_gap),
      give_up_at_(give_up_at),
      sink_(out),
      out_(prefix),
      checkpoint_(check_gap) {
    // One input byte can add two groups past the drain threshold, a code's and a CLEAR's, at most
    // 26 bytes.
    out_.reserve((1 << 16) + 32);
    ClearTable();
}

LzwWriter::~LzwWriter() = default;

bool LzwWriter::Put(ByteSpan data) {
    if (data.empty()) return true;
    std::size_t i = 0;
    if (!started_) {
        started_ = true;
        ent_ = data[0];
        i = 1;
    }
    // The string matched so far lives on in ent_ between calls, so how the input is cut into
    // pieces does not change the codes. A false return does not save it, and the writer cannot go
    // on after that.
    unsigned ent = ent_;
    const std::uint32_t mask = (1u << hash_bits_) - 1;
    for (; i < data.size(); ++i) {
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
        // No longer string is known, so the match goes out and a new one starts at this byte; h
        // rests on the empty slot where the new entry goes.
        Output(ent);
        if (sent_ + out_.size() >= give_up_at_) return false;
        ent = data[i];
        if (free_ent_ < table_size_) {
            keys_[h] = key;
            codes_[h] = static_cast<std::uint16_t>(free_ent_++);
        } else if (base_ + i + 1 >= checkpoint_) {
            checkpoint_ = base_ + i + 1 + check_gap_;
            CheckRatio(base_ + i + 1);
        }
        if (out_.size() >= (1 << 16) && !Drain(false)) return false;
    }
    base_ += data.size();
    ent_ = ent;
    return true;
}

bool LzwWriter::Finish() {
    if (started_) Output(ent_);
    // Only the bytes in use are written here: three 9-bit codes take 27 bits, thus 4 bytes, and
    // the reader's limit of 32 - 8 = 24 still admits the third code at bit 18.
    if (offset_ > 0) out_.insert(out_.end(), group_, group_ + (offset_ + 7) / 8);
    if (sent_ + out_.size() >= give_up_at_) return false;
    return Drain(true);
}

bool LzwWriter::Drain(bool all) {
    if (out_.empty() || (!all && out_.size() < (1 << 16))) return true;
    // Counted before out_ is emptied, so sent_ + out_.size() remains the total output.
    sent_ += out_.size();
    refused_ = !sink_.Write(out_.data(), out_.size());
    out_.clear();
    return !refused_;
}

void LzwWriter::ClearTable() {
    std::memset(keys_.get(), 0, sizeof(std::uint32_t) << hash_bits_);
    free_ent_ = kFirstFree;
}

void LzwWriter::CheckRatio(std::uint64_t in_count) {
    // The ratio as compress(1) scales it: input per output byte, times 256.
    std::uint64_t out_count = std::max<std::uint64_t>(sent_ + out_.size(), 1);
    std::uint64_t ratio = (in_count << 8) / out_count;
    // An unchanged ratio also clears the table. Resetting ratio_ to 0 then lets the new table set
    // its own mark at the next check.
    if (ratio > ratio_) {
        ratio_ = ratio;
        return;
    }
    ratio_ = 0;
    ClearTable();
    // Set before Output so that CLEAR itself still goes out at the old width and the codes after
    // it at 9 bits. Put has already sent its match and restarted from a single byte, so no code
    // from the old table is pending.
    clear_pending_ = true;
    Output(kClear);
}

void LzwWriter::Output(unsigned code) {
    const int at = offset_;
    std::uint32_t v = code << (at & 7);
    std::uint8_t* p = group_ + (at >> 3);
    // The bits are ORed in, which relies on FlushGroup having zeroed the group.
    p[0] |= static_cast<std::uint8_t>(v);
    p[1] |= static_cast<std::uint8_t>(v >> 8);
    p[2] |= static_cast<std::uint8_t>(v >> 16);
    offset_ += bits_;
    if (offset_ == bits_ * 8) FlushGroup();
    if (free_ent_ > max_code_ || clear_pending_) {
        // The flush must come before bits_ changes, because the group's length in bytes is the old
        // width.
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
void LzwWriter::FlushGroup() {
    out_.insert(out_.end(), group_, group_ + bits_);
    std::memset(group_, 0, sizeof group_);
    offset_ = 0;
}

CodecResult DecodeCrunched(ByteSource& in, ByteSink& out, const CodecParams&) {
    return Guarded([&]() -> CodecResult {
        ByteInput bytes(in);
        // The width byte is taken from the same ByteInput that DecodeLzw goes on reading, so the
        // codes start at the second byte.
        const int width = bytes.Next();
        if (width < 0 && bytes.read_error()) return {CodecStatus::ReadError, "read error"};
        if (width < 0) throw CorruptStream("crunched data is empty");
        if (width != kCrunchBits) throw CorruptStream("crunched data is not 12-bit");
        Rle90Decoder rle(out);
        ByteOutput writer(rle);
        DecodeLzw(bytes, kCrunchBits, writer);
        return EndThroughRle90(writer, rle, bytes.read_error());
    });
}

CodecResult DecodeSquashed(ByteSource& in, ByteSink& out, const CodecParams&) {
    return Guarded([&]() -> CodecResult {
        ByteInput bytes(in);
        ByteOutput writer(out);
        DecodeLzw(bytes, kSquashBits, writer);
        return Finished(bytes.read_error(), writer);
    });
}

namespace {

// Put and Finish return false both for a refusal and for reaching give_up_at; refused() tells them
// apart. A read error outranks both.
CodecResult Ended(bool read, const LzwWriter& writer, bool finished) {
    if (!read) return {CodecStatus::ReadError, "read error"};
    if (writer.refused()) return {CodecStatus::Refused, "refused"};
    if (!finished) return {CodecStatus::NoGain, "no smaller"};
    return {};
}

}  // namespace

CodecResult EncodeCrunched(ByteSource& in, ByteSink& out, const CodecParams& params) {
    LzwWriter writer(kCrunchBits, kCrunchCheckGap, Bytes{kCrunchBits}, params.give_up_at, out);
    bool going = true;
    // The result of Put is kept in going because read only tells whether the input could be read;
    // Finish must not run after a failed Put.
    const bool read = ForEachRlePiece(in, [&](ByteSpan piece) { return going = writer.Put(piece); });
    return Ended(read, writer, going && writer.Finish());
}

CodecResult EncodeCrunchedFromRle(ByteSpan rle_bytes, ByteSink& out, std::uint64_t give_up_at) {
    LzwWriter writer(kCrunchBits, kCrunchCheckGap, Bytes{kCrunchBits}, give_up_at, out);
    const bool going = writer.Put(rle_bytes);
    return Ended(true, writer, going && writer.Finish());
}

CodecResult EncodeSquashed(ByteSource& in, ByteSink& out, const CodecParams& params) {
    LzwWriter writer(kSquashBits, kSquashCheckGap, Bytes{}, params.give_up_at, out);
    Bytes chunk(1 << 16);
    for (;;) {
        const std::ptrdiff_t got = in.Read(chunk.data(), chunk.size());
        if (got < 0) return Ended(false, writer, false);
        if (got == 0) break;
        // True for read, as the input was fine: the writer's state decides between Refused and
        // NoGain.
        if (!writer.Put(ByteSpan(chunk.data(), static_cast<std::size_t>(got)))) return Ended(true, writer, false);
    }
    return Ended(true, writer, writer.Finish());
}

}  // namespace zkarc::arc
