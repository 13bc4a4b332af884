/*
 * Packs an input into blocks of static Huffman codes over LZSS literals and matches. EncodeLh5
 * brings the input into one span for Encoder::Run, which walks it through hash chains and collects
 * symbols, offsets and their frequencies. When a block is full, SendBlock builds the tables from
 * those frequencies, writes them ahead of the codes through BitWriter and empties the collection.
 * Positions must enter the chains once and in rising order, since the links and the window limit
 * rest on that. An Encoder serves one input, as its chains and output count are not reset.
 */
#include "dos/archivers/formats/lzh/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "dos/archivers/formats/lzh/huffman_lengths.h"

namespace zkarc::lzh {
namespace {

// The -lh5- alphabet: 256 literals and 254 match lengths in one table of
// NC codes; offsets by their bit length in a table of NP codes; the code
// lengths of the first table are themselves coded with a table of NT codes.
constexpr int kNC = 510, kCBits = 9;
constexpr int kNT = 19, kTBits = 5;
// Distances go out less one, so the largest value is 8191, of 13 bits; with 0 for the value zero
// that makes 14 offset codes.
constexpr int kNP = 14, kPBits = 4;
// A match of length L becomes symbol L + 253, so 256 gives 509, the last of the kNC symbols.
constexpr int kMinMatch = 3, kMaxMatch = 256;
constexpr std::uint32_t kWindow = 8192;
constexpr std::uint32_t kWindowMask = kWindow - 1;
constexpr int kMaxHashBits = 15;
// After this much input, packing that has not gained anything is given up.
constexpr std::size_t kGainCheckAfter = 1 << 16;

// Bits go out most significant first, as LHA reads them.
class BitWriter {
public:
    BitWriter(ByteSink& sink, std::size_t expected) : sink_(sink) {
        buffer_.reserve(std::min(kFlushAt, expected) + 16);
    }

    // Fewer than 8 bits wait between calls, so a count of 16 fits the accumulator easily. Bits
    // already sent stay in its upper part; the cast to a byte cuts them off.
    void Put(int count, std::uint32_t value) {
        if (count == 0) return;
        acc_ = (acc_ << count) | (value & ((1u << count) - 1));
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            buffer_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
        }
    }
    // Pads the last byte with zero bits and hands everything to the sink.
    bool Finish() {
        // With 3 bits waiting, 5 zero bits complete the byte; with none waiting no byte is added,
        // so the stream ends on its last used byte.
        if (pending_ > 0) Put(8 - pending_, 0);
        return Flush();
    }
    bool FlushIfFull() { return buffer_.size() < kFlushAt || Flush(); }
    std::uint64_t bytes() const { return sent_ + buffer_.size(); }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    bool Flush() {
        if (buffer_.empty()) return true;
        // Counted before the buffer is cleared, so bytes() gives the same total before and after a
        // flush.
        sent_ += buffer_.size();
        bool ok = sink_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    ByteSink& sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t acc_ = 0;
    int pending_ = 0;
    std::uint64_t sent_ = 0;
};

struct Table {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
    int single = -1;  // the one symbol of a one-symbol table (its codes take no bits)
};

// Fewer than two used symbols give a table whose codes take no bits. With no symbol used at all,
// single is 0, which is what a block without matches writes for its offsets.
Table MakeTable(std::span<const std::uint32_t> freqs) {
    Table table;
    int used = 0, last = 0;
    for (std::size_t s = 0; s < freqs.size(); ++s) {
        if (freqs[s] != 0) {
            ++used;
            last = static_cast<int>(s);
        }
    }
    if (used < 2) {
        table.single = last;
        table.lengths.assign(freqs.size(), 0);
        table.codes.assign(freqs.size(), 0);
        return table;
    }
    table.lengths = HuffmanLengths(freqs);
    table.codes = CanonicalCodes(table.lengths);
    return table;
}

// The code is the number of significant bits: 0 gives 0, 1 gives 1, 2 and 3 give 2, and 8191 gives
// 13.
int OffsetCode(std::uint32_t value) { return value == 0 ? 0 : std::bit_width(value); }

class Encoder {
public:
    Encoder(std::span<const std::uint8_t> input, ByteSink& sink, const Lh5Options& options)
        : data_(input.data()),
          size_(input.size()),
          options_(options),
          out_(sink, input.size()),
          // Small files, of which archives hold many, get small tables.
          hash_bits_(std::clamp(static_cast<int>(std::bit_width(input.size())), 9, kMaxHashBits)),
          head_(std::size_t{1} << hash_bits_, 0),
          prev_(kWindow, 0) {
        // SendBlock writes the number of codes in 16 bits, so a block may not hold more than
        // 65535.
        options_.block_codes = std::clamp<std::uint32_t>(options_.block_codes, 1, 0xFFFF);
        const std::size_t expected_codes = std::min<std::size_t>(options_.block_codes, input.size() + 1);
        syms_.reserve(expected_codes);
        dists_.reserve(expected_codes);
    }

    // At the top of the loop cur is the match for pos, and pos is already in its chain. One turn
    // adds exactly one code, so a block stops at block_codes and does not overshoot it.
    CodecResult Run(std::uint64_t give_up_above) {
        const CodecResult no_gain{CodecStatus::NoGain, "no smaller"}, refused{CodecStatus::Refused, "write failed"};
        std::size_t pos = 0;
        Match cur = FindInsert(0);
        while (pos < size_) {
            if (cur.length < kMinMatch) {
                Literal(data_[pos]);
                cur = FindInsert(++pos);
            } else if (static_cast<int>(cur.length) < options_.lazy_below && pos + 1 < size_) {
                Match next = FindInsert(pos + 1);
                // The later match must be strictly longer to be worth a literal. It then becomes
                // cur and may itself give way to the match one position on.
                if (next.length > cur.length) {
                    Literal(data_[pos]);
                    ++pos;
                    cur = next;
                } else {
                    Copy(cur);
                    // The look ahead has already entered pos + 1. For a match of 5 at 100, 101 is
                    // in, this adds 102 to 104, and FindInsert adds 105. Entering a position twice
                    // in a row would link it to itself.
                    InsertRange(pos + 2, pos + cur.length);
                    pos += cur.length;
                    cur = FindInsert(pos);
                }
            } else {
                Copy(cur);
                InsertRange(pos + 1, pos + cur.length);
                pos += cur.length;
                cur = FindInsert(pos);
            }
            if (syms_.size() >= options_.block_codes) {
                SendBlock();
                if (options_.progress) options_.progress(pos);
                // Tested between blocks, when the bytes sent stand for exactly the input before
                // pos, apart from a few waiting bits. The second test is off when the caller's
                // limit is not below the input size.
                if (out_.bytes() > give_up_above ||
                    (give_up_above < size_ && pos >= kGainCheckAfter && out_.bytes() >= pos)) {
                    return no_gain;
                }
                if (!out_.FlushIfFull()) return refused;
            }
        }
        // The last block is usually a partial one. Empty input has no codes, so no block is sent
        // and the stream is empty.
        if (!syms_.empty()) SendBlock();
        if (!out_.Finish()) return refused;
        // Input that fits in one partial block reaches the limit test here for the first time, and
        // the padded last byte is now counted.
        if (out_.bytes() > give_up_above) return no_gain;
        return {};
    }

private:
    struct Match {
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
    };

    // Reads three bytes, so pos + 3 must not exceed size_. The multiplication mixes them into the
    // top bits, which select the chain.
    std::uint32_t Hash(std::size_t pos) const {
        std::uint32_t v = data_[pos] | data_[pos + 1] << 8 | data_[pos + 2] << 16;
        return (v * 2654435761u) >> (32 - hash_bits_);
    }

    std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t max) const {
        std::uint32_t len = 0;
        while (len + 8 <= max) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            // Where the first byte is loaded lowest, as on little-endian machines, the lowest
            // differing bit lies in the first differing byte: bit 18 gives 18 >> 3, byte 2.
            if (x != y) return len + (std::countr_zero(x ^ y) >> 3);
            len += 8;
        }
        while (len < max && a[len] == b[len]) ++len;
        return len;
    }

    // The longest match for pos within the window, then pos joins its chain.
    Match FindInsert(std::size_t pos) {
        Match best;
        // The last two positions have too few bytes to hash; they get a length of 0, which callers
        // take as no match, and join no chain.
        if (pos + kMinMatch > size_) return best;
        const std::uint32_t h = Hash(pos);
        // Signed, because it is negative for the first 8192 positions. The oldest allowed
        // candidate lies exactly 8192 back.
        const std::int64_t oldest = static_cast<std::int64_t>(pos) - kWindow;
        const std::uint32_t max_len = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, size_ - pos));
        const std::uint8_t* here = data_ + pos;
        // Starting at 2 makes the quick test below compare the third byte, so a candidate that
        // passes matches at least three. The index stays inside the input because the search ends
        // once best_len reaches max_len.
        std::uint32_t best_len = kMinMatch - 1;
        int chain = options_.max_chain;
        for (std::uint32_t link = head_[h]; link != 0 && std::int64_t{link} - 1 >= oldest && chain-- > 0;
             link = prev_[(link - 1) & kWindowMask]) {
            const std::size_t cand = link - 1;
            const std::uint8_t* there = data_ + cand;
            if (there[best_len] != here[best_len] || there[0] != here[0] || there[1] != here[1]) continue;
            std::uint32_t len = MatchLength(there, here, max_len);
            if (len > best_len) {
                best_len = len;
                best.length = len;
                best.distance = static_cast<std::uint32_t>(pos - cand);
                if (len >= max_len || static_cast<int>(len) >= options_.nice_length) break;
            }
        }
        // Done after the search: this slot still held the link of pos - 8192, which may have been
        // the last candidate. Entering pos earlier would also let it match itself at distance 0.
        prev_[pos & kWindowMask] = head_[h];
        head_[h] = static_cast<std::uint32_t>(pos + 1);
        // A three-byte match far away costs more bits than three literals.
        if (best.length == kMinMatch && best.distance > options_.too_far_for_three) best = {};
        return best;
    }

    void InsertRange(std::size_t from, std::size_t to) {
        // Stops at the last position with three bytes left to hash: with 10 bytes of input,
        // positions 0 to 7 can be entered.
        to = std::min(to, size_ >= kMinMatch ? size_ - kMinMatch + 1 : 0);
        for (std::size_t pos = from; pos < to; ++pos) {
            const std::uint32_t h = Hash(pos);
            prev_[pos & kWindowMask] = head_[h];
            head_[h] = static_cast<std::uint32_t>(pos + 1);
        }
    }

    void Literal(std::uint8_t byte) {
        syms_.push_back(byte);
        ++c_freq_[byte];
    }

    void Copy(const Match& m) {
        const auto sym = static_cast<std::uint16_t>(m.length - kMinMatch + 256);
        syms_.push_back(sym);
        ++c_freq_[sym];
        // Stored less one, so distances 1 to 8192 become 0 to 8191 and fit the offset codes.
        const auto value = static_cast<std::uint16_t>(m.distance - 1);
        dists_.push_back(value);
        ++p_freq_[OffsetCode(value)];
    }

    // Code lengths of a table of 14 or 19 entries, as 3 bits each or, from 7
    // on, as a unary extension; after the third length of the temp table a
    // 2-bit count of zero lengths follows.
    void WritePtLengths(const Table& t, int count_bits, int special) {
        int n = static_cast<int>(t.lengths.size());
        while (n > 0 && t.lengths[n - 1] == 0) --n;
        out_.Put(count_bits, n);
        int i = 0;
        while (i < n) {
            const int k = t.lengths[i++];
            if (k <= 6) {
                out_.Put(3, k);
            } else {
                // Ones ended by a zero: length 7 goes out as 1110 and length 8 as 11110.
                out_.Put(k - 3, (1u << (k - 3)) - 2);
            }
            if (i == special) {
                while (i < 6 && i < n && t.lengths[i] == 0) ++i;
                // At most three zero lengths are skipped, so the count fits in two bits. The
                // offset table passes -1 as special and has no such field.
                out_.Put(2, (i - 3) & 3);
            }
        }
    }

    // Runs of zero lengths in the literal/length table: 1-2 as single zeros
    // (temp code 0), 3-18 as code 1 + 4 bits, 19 as code 0 then code 1 + 15,
    // 20 and more as code 2 + 9 bits. Other lengths L as temp code L+2.
    template <typename Emit>
    void ForEachCLengthCode(const std::vector<std::uint8_t>& c_len, Emit emit) const {
        int n = kNC;
        while (n > 0 && c_len[n - 1] == 0) --n;
        int i = 0;
        while (i < n) {
            const int k = c_len[i++];
            if (k != 0) {
                // Length 16 gives code 18, the last of the kNT codes. An extra_bits of -1 tells
                // the callback that nothing follows the code.
                emit(k + 2, -1, 0);
                continue;
            }
            int run = 1;
            while (i < n && c_len[i] == 0) {
                ++i;
                ++run;
            }
            if (run <= 2) {
                for (int r = 0; r < run; ++r) emit(0, -1, 0);
            } else if (run <= 18) {
                emit(1, 4, run - 3);
            } else if (run == 19) {
                // Code 1 ends at 18 and code 2 starts at 20, so 19 is split into one zero and a
                // run of 18, written as 15.
                emit(0, -1, 0);
                emit(1, 4, 15);
            } else {
                // Nine bits reach runs of 20 + 511, more than the whole table holds, so a single
                // code is enough.
                emit(2, kCBits, run - 20);
            }
        }
    }

    void SendBlock() {
        const Table c = MakeTable(c_freq_);
        out_.Put(16, static_cast<std::uint32_t>(syms_.size()));
        if (c.single < 0) {
            std::array<std::uint32_t, kNT> t_freq{};
            // This pass and the writing pass below must emit the same codes, or one would be
            // written that the temp table gives no length.
            ForEachCLengthCode(c.lengths, [&](int code, int, int) { ++t_freq[code]; });
            const Table t = MakeTable(t_freq);
            if (t.single < 0) {
                WritePtLengths(t, kTBits, 3);
            } else {
                // A single temp code arises when, say, 256 literals all have length 8: only code
                // 10 occurs. A count of 0 and then the code announce it, and the lengths below
                // cost no bits.
                out_.Put(kTBits, 0);
                out_.Put(kTBits, t.single);
            }
            int n = kNC;
            while (n > 0 && c.lengths[n - 1] == 0) --n;
            out_.Put(kCBits, n);
            ForEachCLengthCode(c.lengths, [&](int code, int extra_bits, int extra) {
                out_.Put(t.lengths[code], t.codes[code]);
                if (extra_bits > 0) out_.Put(extra_bits, extra);
            });
        } else {
            // One symbol fills the whole block. An empty temp table comes first, then a literal
            // table with count 0 and the symbol itself.
            out_.Put(kTBits, 0);
            out_.Put(kTBits, 0);
            out_.Put(kCBits, 0);
            out_.Put(kCBits, c.single);
        }
        const Table p = MakeTable(p_freq_);
        if (p.single < 0) {
            WritePtLengths(p, kPBits, -1);
        } else {
            out_.Put(kPBits, 0);
            out_.Put(kPBits, p.single);
        }

        std::size_t d = 0;
        for (const std::uint16_t sym : syms_) {
            out_.Put(c.lengths[sym], c.codes[sym]);
            if (sym < 256) continue;
            // Offsets are kept for matches alone, so d advances only at symbols from 256 on.
            const std::uint32_t value = dists_[d++];
            const int pc = OffsetCode(value);
            out_.Put(p.lengths[pc], p.codes[pc]);
            // The code implies the top bit, so the rest follows: 5 has code 3 and sends 5 - 4 = 1
            // in two bits. Codes 0 and 1 name their value in full.
            if (pc > 1) out_.Put(pc - 1, value - (1u << (pc - 1)));
        }
        syms_.clear();
        dists_.clear();
        // Frequencies must be cleared along with the symbols, or the next block's tables would
        // give codes to symbols it does not contain.
        c_freq_.fill(0);
        p_freq_.fill(0);
    }

    // Not owned: the input must stay in place until Run returns.
    const std::uint8_t* data_;
    std::size_t size_;
    Lh5Options options_;
    BitWriter out_;
    // Chains hold position + 1, so 0 ends them.
    int hash_bits_;
    // Newest position for a hash value. Sized from hash_bits_, which therefore has to be declared
    // before it.
    std::vector<std::uint32_t> head_;
    // The next older position with the same hash, in a slot that is reused after 8192 positions.
    std::vector<std::uint32_t> prev_;
    std::vector<std::uint16_t> syms_, dists_;
    std::array<std::uint32_t, kNC> c_freq_{};
    std::array<std::uint32_t, kNP> p_freq_{};
};

}  // namespace

// Input already in memory is used in place; otherwise it is read whole into held, which must
// outlive the encoder because input is just a view of it.
CodecResult EncodeLh5(ByteSource& in, ByteSink& out, std::uint64_t give_up_above, const Lh5Options& options) {
    std::vector<std::uint8_t> held;
    std::span<const std::uint8_t> input;
    if (auto memory = in.InMemory()) {
        input = *memory;
    } else {
        std::vector<std::uint8_t> chunk(1 << 16);
        for (;;) {
            const std::ptrdiff_t got = in.Read(chunk.data(), chunk.size());
            if (got < 0) return {CodecStatus::ReadError, "read error"};
            if (got == 0) break;
            held.insert(held.end(), chunk.begin(), chunk.begin() + got);
        }
        input = held;
    }
    // Positions in the chains are 32-bit; the headers cannot describe more.
    if (input.size() >= 0xFFFFFFFFu) return {CodecStatus::NoGain, "too large"};
    Encoder encoder(input, out, options);
    return encoder.Run(give_up_above);
}

}  // namespace zkarc::lzh
