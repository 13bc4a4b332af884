// Writing PAK's two methods. Each encoder keeps the very state its decoder
// keeps (crush.cpp, distill.cpp); before its output is used, the member's
// encoding has that decoder read it back (member_codec.cpp): a member is
// only ever written in a form our own reader returns byte for byte.
#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <queue>
#include <unordered_map>

#include "dos/archivers/formats/arc/codec.h"
#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {
namespace {

// Bits LSB-first into the sink, in large pieces; the byte still being
// filled stays behind.
class LsbBitWriter {
public:
    explicit LsbBitWriter(ByteSink& sink) : sink_(sink) { bytes_.reserve((1 << 16) + 8); }
    void Put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used_);
            used_ = (used_ + 1) & 7;
        }
    }
    std::uint64_t size() const { return sent_ + bytes_.size(); }
    // Hands the whole bytes on when enough have gathered; false: refused.
    bool Drain(bool all) {
        if (!all && bytes_.size() < (1 << 16)) return true;
        const std::size_t whole = all || used_ == 0 ? bytes_.size() : bytes_.size() - 1;
        if (whole == 0) return true;
        sent_ += whole;
        const bool ok = sink_.Write(bytes_.data(), whole);
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
        return ok;
    }

private:
    ByteSink& sink_;
    Bytes bytes_;
    std::uint64_t sent_ = 0;
    int used_ = 0;
};

// ---- crushed (10) --------------------------------------------------------

constexpr int kTableSize = 8192;
constexpr int kEnd = 256;
constexpr int kFirst = 257;
constexpr int kWindow = 500;
constexpr int kStringThreshold = 375;

struct CrushModel {
    std::int16_t parent[kTableSize];
    std::uint8_t chr[kTableSize];
    std::uint8_t usage[kTableSize] = {};
    bool ring[kWindow] = {};
    std::uint32_t stamp[kTableSize] = {};  // marks a chain for one question
    std::uint32_t stamp_now = 0;
    std::unordered_map<std::uint32_t, int> child;  // parent << 8 | byte -> entry

    int count = kFirst, prev = -1, width = 1, next_bump = 2;
    bool literal_flag = true;
    int recent_strings = 0, ring_at = 0, usage_at = kFirst;

    CrushModel() {
        for (int i = 0; i < kTableSize; ++i) {
            parent[i] = -1;
            chr[i] = static_cast<std::uint8_t>(i);
        }
        child.reserve(kTableSize * 2);
    }
    static std::uint32_t Key(int p, std::uint8_t c) { return static_cast<std::uint32_t>(p) << 8 | c; }
    std::uint8_t FirstByte(int symbol) const {
        while (parent[symbol] >= 0) symbol = parent[symbol];
        return chr[symbol];
    }
    void Stamp(int symbol) {
        for (; symbol >= 0; symbol = parent[symbol]) stamp[symbol] = stamp_now;
    }
    // The entry a full table gives up next, were `symbol` sent now: the
    // decoder's search, without changing anything (its chain counts as
    // just marked).
    int NextVictim(int symbol) {
        ++stamp_now;
        Stamp(symbol);
        int min_index = kFirst, min_usage = INT_MAX;
        int index = usage_at;
        do {
            if (++index == kTableSize) index = kFirst;
            const int u = stamp[index] == stamp_now ? 4 : usage[index];
            if (u < min_usage) {
                min_index = index;
                min_usage = u;
            }
            if (static_cast<std::uint8_t>(u - 1) == 0) break;
        } while (index != usage_at);
        return min_index;
    }
    bool InChain(int entry, int symbol) const {
        for (; symbol >= 0; symbol = parent[symbol]) {
            if (symbol == entry) return true;
        }
        return false;
    }
    bool Fits(int symbol) const {
        const int value = literal_flag ? (symbol < 256 ? 0 : symbol - 256) : (symbol < 256 ? symbol ^ 0xFF : symbol);
        return value < (1 << width);
    }
    void Send(LsbBitWriter& out, int symbol) const {
        if (literal_flag) {
            if (symbol < 256) {
                out.Put(0, 1);
                out.Put(static_cast<std::uint32_t>(symbol), 8);
            } else {
                out.Put(1, 1);
                out.Put(static_cast<std::uint32_t>(symbol - 256), width);
            }
        } else {
            out.Put(static_cast<std::uint32_t>(symbol < 256 ? symbol ^ 0xFF : symbol), width);
        }
    }
    // What the decoder does with a symbol once it has read it.
    void Update(int symbol) {
        for (int at = symbol; at >= 0; at = parent[at]) usage[at] = 4;
        if (ring[ring_at]) --recent_strings;
        ring[ring_at] = symbol >= 256;
        if (symbol >= 256) ++recent_strings;
        ring_at = (ring_at + 1) % kWindow;
        const bool many_literals = recent_strings < kStringThreshold;
        if (many_literals != literal_flag) {
            literal_flag = many_literals;
            next_bump = 1 << width;
            if (!literal_flag) next_bump -= 256;
        }
        if (count < kTableSize) {
            if (prev >= 0) {
                parent[count] = static_cast<std::int16_t>(prev);
                chr[count] = FirstByte(symbol);
                child.emplace(Key(prev, chr[count]), count);
                ++count;
            }
            usage[count - 1] = 2;
        } else {
            int min_index = kFirst, min_usage = INT_MAX;
            int index = usage_at;
            do {
                if (++index == kTableSize) index = kFirst;
                if (usage[index] < min_usage) {
                    min_index = index;
                    min_usage = usage[index];
                }
                if (--usage[index] == 0) break;
            } while (index != usage_at);
            usage_at = index;
            auto old = child.find(Key(parent[min_index], chr[min_index]));
            if (old != child.end() && old->second == min_index) child.erase(old);
            parent[min_index] = static_cast<std::int16_t>(prev);
            chr[min_index] = FirstByte(symbol);
            usage[min_index] = 2;
            child.emplace(Key(prev, chr[min_index]), min_index);
        }
        prev = symbol;
        if (count - kFirst >= next_bump && width < 13) {
            ++width;
            next_bump = 1 << width;
            if (!literal_flag) next_bump -= 256;
        }
    }
};

// ---- distilled (11) ------------------------------------------------------

constexpr std::size_t kDistillWindow = 8192;
constexpr int kMinMatch = 3;
// 256 literals, the end and 58 lengths are the 315 leaves a tree of 0x274
// nodes holds.
constexpr int kMaxMatch = 60;
constexpr int kChainDepth = 96;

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

int ExtraBits(std::uint64_t position) {
    static constexpr std::uint64_t kFrom[] = {0x1000 - 0x3c, 0x800 - 0x3c, 0x400 - 0x3c, 0x200 - 0x3c,
                                              0x100 - 0x3c,  0x80 - 0x3c,  0x40 - 0x3c};
    for (int i = 0; i < 7; ++i) {
        if (position >= kFrom[i]) return 7 - i;
    }
    return 0;
}

struct Token {
    std::uint16_t symbol;    // literal, or 257 + length - 3
    std::uint16_t distance;  // for a match
};

// Greedy matches over hash chains; a match never reaches before the first
// byte (readers differ on what the window held there) nor further than the
// position's extra bits can say. The input is pulled through a buffer that
// keeps the window behind the position and a longest match ahead of it,
// and the chains are a ring of the window's size: nothing grows with the
// input, and each pass gives the same tokens.
class Matcher {
public:
    explicit Matcher(ByteSource& in) : in_(in), head_(kHashSize, -1), chain_(kDistillWindow, -1) {}

    // emit(token) for each, the end last; false on a read error.
    template <class Emit>
    bool Run(Emit&& emit) {
        std::uint64_t pos = 0;
        for (;;) {
            if (!Fill(pos)) return false;
            if (pos >= have_) break;
            int best_length = 0;
            std::uint64_t best_distance = 0;
            if (pos + kMinMatch <= have_) {
                const std::uint64_t reach =
                    std::min<std::uint64_t>({pos, std::uint64_t{64} << ExtraBits(pos), kDistillWindow});
                const int limit = static_cast<int>(std::min<std::uint64_t>(kMaxMatch, have_ - pos));
                std::int64_t candidate = head_[Hash(pos)];
                for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth) {
                    const std::uint64_t distance = pos - static_cast<std::uint64_t>(candidate);
                    if (distance > reach) break;
                    const std::uint8_t* there = At(static_cast<std::uint64_t>(candidate));
                    const std::uint8_t* here = At(pos);
                    int length = 0;
                    while (length < limit && there[length] == here[length]) ++length;
                    if (length > best_length) {
                        best_length = length;
                        best_distance = distance;
                        if (length == limit) break;
                    }
                    candidate = chain_[static_cast<std::size_t>(candidate) & (kDistillWindow - 1)];
                }
            }
            if (best_length >= kMinMatch) {
                emit(Token{static_cast<std::uint16_t>(257 + best_length - kMinMatch),
                           static_cast<std::uint16_t>(best_distance)});
                for (int k = 0; k < best_length; ++k) Insert(pos + static_cast<std::uint64_t>(k));
                pos += static_cast<std::uint64_t>(best_length);
            } else {
                emit(Token{*At(pos), 0});
                Insert(pos);
                ++pos;
            }
        }
        emit(Token{kEnd, 0});
        return true;
    }

private:
    static constexpr std::size_t kHashSize = 1 << 15;
    static constexpr std::size_t kAhead = kMaxMatch + kMinMatch;

    const std::uint8_t* At(std::uint64_t at) const { return buffer_.data() + (at - base_); }
    std::size_t Hash(std::uint64_t at) const {
        const std::uint8_t* p = At(at);
        return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & (kHashSize - 1);
    }
    void Insert(std::uint64_t at) {
        if (at + kMinMatch > have_) return;
        const std::size_t h = Hash(at);
        chain_[static_cast<std::size_t>(at) & (kDistillWindow - 1)] = head_[h];
        head_[h] = static_cast<std::int64_t>(at);
    }
    // A longest match ahead of `pos` in the buffer, or all that is left;
    // the window behind it kept.
    bool Fill(std::uint64_t pos) {
        while (!ended_ && have_ < pos + kAhead) {
            const std::uint64_t keep_from = pos > kDistillWindow ? pos - kDistillWindow : 0;
            if (keep_from - base_ >= kPiece) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(keep_from - base_));
                base_ = keep_from;
            }
            const std::size_t old = buffer_.size();
            buffer_.resize(old + kPiece);
            const std::ptrdiff_t got = in_.Read(buffer_.data() + old, kPiece);
            buffer_.resize(old + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
            if (got < 0) return false;
            if (got == 0) ended_ = true;
            have_ += static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(got, 0));
        }
        return true;
    }

    static constexpr std::size_t kPiece = 1 << 16;
    ByteSource& in_;
    Bytes buffer_;  // input bytes from base_ on
    std::uint64_t base_ = 0;
    std::uint64_t have_ = 0;  // bytes read so far
    bool ended_ = false;
    std::vector<std::int64_t> head_, chain_;
};

}  // namespace

CodecResult EncodeCrushed(ByteSource& in, ByteSink& sink, const CodecParams& params) {
    const CodecResult refused{CodecStatus::Refused, "refused"}, no_gain{CodecStatus::NoGain, "no smaller"};
    // The RLE90 bytes, with at least one string's worth ahead of `pos`: no
    // string in the table is longer than the table.
    Bytes rle, chunk(1 << 16);
    std::size_t pos = 0;
    bool ended = false;
    Rle90Encoder coder;
    auto refill = [&] {
        while (!ended && rle.size() - pos <= static_cast<std::size_t>(kTableSize)) {
            if (pos >= chunk.size()) {
                rle.erase(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(pos));
                pos = 0;
            }
            const std::ptrdiff_t got = in.Read(chunk.data(), chunk.size());
            if (got < 0) return false;
            if (got == 0) {
                coder.Finish(rle);
                ended = true;
            } else {
                coder.Feed(chunk.data(), static_cast<std::size_t>(got), rle);
            }
        }
        return true;
    };
    auto model = std::make_unique<CrushModel>();
    LsbBitWriter out(sink);
    for (;;) {
        if (!refill()) return {CodecStatus::ReadError, "read error"};
        if (pos >= rle.size()) break;
        if (out.size() >= params.give_up_at) return no_gain;
        int code = rle[pos];
        std::size_t length = 1;
        while (pos + length < rle.size()) {
            auto next = model->child.find(CrushModel::Key(code, rle[pos + length]));
            if (next == model->child.end()) break;
            code = next->second;
            ++length;
        }
        // A full table gives up an entry before the string is written out:
        // never one this string is made of. A literal is always safe.
        if (code >= 256 &&
            (!model->Fits(code) || (model->count == kTableSize && model->InChain(model->NextVictim(code), code)))) {
            code = rle[pos];
            length = 1;
        }
        if (!model->Fits(code)) return no_gain;
        model->Send(out, code);
        model->Update(code);
        pos += length;
        if (!out.Drain(false)) return refused;
    }
    if (!model->Fits(kEnd)) return no_gain;
    model->Send(out, kEnd);
    if (out.size() >= params.give_up_at) return no_gain;
    if (!out.Drain(true)) return refused;
    return {};
}

CodecResult EncodeDistilled(ByteSource& in, ByteSink& sink, const CodecParams& params) {
    // Two passes: the counts for the tree, then the codes.
    std::vector<std::uint64_t> frequency(257 + kMaxMatch - kMinMatch + 1, 0);
    if (!Matcher(in).Run([&](const Token& t) { ++frequency[t.symbol]; })) return {CodecStatus::ReadError, "read error"};

    // Huffman tree in the member's layout: internal node i is the pair of
    // values at 2i and 2i + 1, made in order, so the root (made last) is at
    // count - 2; a leaf is count + symbol.
    struct Item {
        std::uint64_t weight;
        int order;  // ties broken by age, for a tree that does not depend on the heap
        int value;  // leaf: -1 - symbol; internal: its pair's position
    };
    auto heavier = [](const Item& a, const Item& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.order > b.order;
    };
    std::priority_queue<Item, std::vector<Item>, decltype(heavier)> queue(heavier);
    int order = 0;
    for (std::size_t s = 0; s < frequency.size(); ++s) {
        if (frequency[s] > 0) queue.push({frequency[s], order++, -1 - static_cast<int>(s)});
    }
    // A tree needs two leaves.
    if (queue.size() < 2) queue.push({0, order++, frequency[0] > 0 ? -1 - 1 : -1 - 0});
    const int leaves = static_cast<int>(queue.size());
    const int count = 2 * (leaves - 1);
    std::vector<int> value(static_cast<std::size_t>(count));
    auto encode_value = [&](const Item& item) { return item.value < 0 ? count + (-1 - item.value) : item.value; };
    int next_pair = 0;
    while (queue.size() > 1) {
        const Item zero = queue.top();
        queue.pop();
        const Item one = queue.top();
        queue.pop();
        value[static_cast<std::size_t>(next_pair)] = encode_value(zero);
        value[static_cast<std::size_t>(next_pair) + 1] = encode_value(one);
        queue.push({zero.weight + one.weight, order++, next_pair});
        next_pair += 2;
    }
    int max_value = 0;
    for (int v : value) max_value = std::max(max_value, v);
    int width = 1;
    while ((1 << width) <= max_value) ++width;

    // Each symbol's path from the root, first bit first.
    std::vector<std::vector<std::uint8_t>> path(frequency.size());
    std::vector<std::pair<int, std::vector<std::uint8_t>>> todo = {{count - 2, {}}};
    while (!todo.empty()) {
        auto [node, bits] = std::move(todo.back());
        todo.pop_back();
        for (int bit = 0; bit < 2; ++bit) {
            std::vector<std::uint8_t> longer = bits;
            longer.push_back(static_cast<std::uint8_t>(bit));
            const int v = value[static_cast<std::size_t>(node + bit)];
            if (v >= count) {
                path[static_cast<std::size_t>(v - count)] = std::move(longer);
            } else {
                todo.push_back({v, std::move(longer)});
            }
        }
    }

    if (count > 0x274) return {CodecStatus::NoGain, "no smaller"};
    LsbBitWriter out(sink);
    out.Put(static_cast<std::uint32_t>(count), 16);
    out.Put(static_cast<std::uint32_t>(width), 8);
    for (int v : value) out.Put(static_cast<std::uint32_t>(v), width);
    if (!in.Rewind()) return {CodecStatus::ReadError, "cannot read the file again"};
    std::uint64_t position = 0;
    bool stop = false;
    CodecResult result;
    const bool read = Matcher(in).Run([&](const Token& t) {
        if (stop) return;
        for (std::uint8_t bit : path[t.symbol]) out.Put(bit, 1);
        if (t.symbol < 256) {
            ++position;
        } else if (t.symbol > 256) {
            const int extra = ExtraBits(position);
            const std::uint32_t d = t.distance - 1u;
            const std::uint32_t cls = d >> extra;
            out.Put(kClassCode[cls], kClassLength[cls]);
            if (extra > 0) out.Put(d & ((1u << extra) - 1), extra);
            position += static_cast<std::uint64_t>(t.symbol - 257 + kMinMatch);
        }
        if (out.size() >= params.give_up_at) {
            result = {CodecStatus::NoGain, "no smaller"};
            stop = true;
        } else if (!out.Drain(false)) {
            result = {CodecStatus::Refused, "refused"};
            stop = true;
        }
    });
    if (!read) return {CodecStatus::ReadError, "read error"};
    if (stop) return result;
    if (!out.Drain(true)) return {CodecStatus::Refused, "refused"};
    return {};
}

}  // namespace zkarc::arc
