/*
 * Squeezes RLE90 output with a Huffman code and undoes it. Encoding reads the source twice: the
 * first pass counts the bytes, BuildSqueezeCode turns the counts into a node table and bit codes,
 * and after a rewind the second pass sends them through SqueezeWriter. Decoding loads and checks
 * the node table, then walks it one bit at a time, handing each leaf's byte to an Rle90Decoder
 * that writes to the sink. The end token is counted once, so even empty input has a tree.
 */
#include "dos/archivers/formats/arc/squeeze.h"

#include <algorithm>
#include <queue>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/bit_reader.h"
#include "dos/archivers/formats/arc/rle90.h"

namespace zkarc::arc {
namespace {

constexpr int kSpeof = 256;
constexpr int kSymbols = 257;
constexpr int kMaxLength = 16;

// Huffman tree over the symbols with a non-zero count. Tree nodes: leaves
// are 0..256, inner nodes 257.. with two children each.
struct Tree {
    std::vector<std::array<int, 2>> inner;  // children, by inner index
    int root = -1;                          // a symbol or kSymbols + inner index
};

// Joins the two lightest nodes until one is left; n symbols give n - 1 inner nodes, at most 256
// for 257 symbols. At least one count must be non-zero, since the last step takes the top of the
// heap.
Tree BuildTree(const std::array<std::uint64_t, kSymbols>& freq) {
    using Item = std::pair<std::uint64_t, int>;  // weight, node; ties by node keep it stable
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int s = 0; s < kSymbols; ++s) {
        if (freq[s] != 0) heap.push({freq[s], s});
    }
    Tree tree;
    // This happens for empty input, where only SPEOF has a count. Both children are that leaf, so
    // the root is an inner node here too, which the numbering in BuildSqueezeCode relies on.
    if (heap.size() == 1) {  // a lone symbol still needs one node with two ways to it
        int s = heap.top().second;
        tree.inner.push_back({s, s});
        tree.root = kSymbols;
        return tree;
    }
    while (heap.size() > 1) {
        Item a = heap.top();
        heap.pop();
        Item b = heap.top();
        heap.pop();
        int id = kSymbols + static_cast<int>(tree.inner.size());
        tree.inner.push_back({a.second, b.second});
        heap.push({a.first + b.first, id});
    }
    tree.root = heap.top().second;
    return tree;
}

}  // namespace

void CountForSqueeze(ByteSpan rle_bytes, SqueezeCounts& counts) {
    for (std::uint8_t b : rle_bytes) ++counts[b];
}

SqueezeCode BuildSqueezeCode(ByteSpan rle_bytes) {
    SqueezeCounts counts{};
    CountForSqueeze(rle_bytes, counts);
    return BuildSqueezeCode(counts);
}

SqueezeCode BuildSqueezeCode(const SqueezeCounts& counts) {
    std::array<std::uint64_t, kSymbols> freq = counts;
    freq[kSpeof] = 1;
    // Kept apart from `freq`, which may be scaled down below, so that data_bits is reckoned from
    // the real counts.
    const std::array<std::uint64_t, kSymbols> counted = freq;

    for (;;) {
        Tree tree = BuildTree(freq);
        SqueezeCode out;
        // Number the inner nodes from the root in breadth-first order, so node
        // 0 is the root, and give every leaf its path.
        std::vector<int> order{tree.root};
        std::vector<std::pair<std::uint32_t, int>> path(tree.inner.size());  // bits, depth
        path[tree.root - kSymbols] = {0, 0};
        std::vector<int> index_of(tree.inner.size(), -1);
        index_of[tree.root - kSymbols] = 0;
        bool too_deep = false;
        for (std::size_t i = 0; i < order.size(); ++i) {
            int inner = order[i] - kSymbols;
            auto [bits, depth] = path[inner];
            for (int side = 0; side < 2; ++side) {
                int child = tree.inner[inner][side];
                std::uint32_t child_bits = bits | (static_cast<std::uint32_t>(side) << depth);
                int child_depth = depth + 1;
                if (child_depth > kMaxLength) too_deep = true;
                std::int16_t entry;
                if (child < kSymbols) {
                    out.code[child] = child_bits;
                    out.length[child] = static_cast<std::uint8_t>(child_depth);
                    // The + 1 keeps byte 0 apart from node 0: byte 0 becomes -1, byte 65 becomes
                    // -66 and SPEOF becomes -257.
                    entry = static_cast<std::int16_t>(-(child + 1));
                } else {
                    int ci = child - kSymbols;
                    // The child's number is the place it takes in `order` by the push below, so
                    // entry i of `order` always fills nodes[2 * i] and nodes[2 * i + 1].
                    index_of[ci] = static_cast<int>(order.size());
                    path[ci] = {child_bits, child_depth};
                    order.push_back(child);
                    entry = static_cast<std::int16_t>(index_of[ci]);
                }
                out.nodes[2 * i + side] = entry;
            }
        }
        if (too_deep) {
            // Flatten the counts and try again, the way arc scales its tree.
            for (auto& f : freq) {
                // Rounding up keeps every used symbol in the tree: 5 becomes 3, and 1 stays 1.
                // Repeated halving evens out the weights, and 257 equal weights need no more than
                // 9 bits, so the retries come to an end.
                if (f != 0) f = (f + 1) / 2;
            }
            continue;
        }
        out.node_count = static_cast<int>(order.size());
        for (int s = 0; s < kSymbols; ++s) out.data_bits += counted[s] * out.length[s];
        return out;
    }
}

// Only puts the tree in the buffer; it reaches the sink with the first codes. A tree of one node
// takes 6 bytes, one of 256 nodes 1026. The code is held by reference and must outlive the writer.
SqueezeWriter::SqueezeWriter(const SqueezeCode& code, ByteSink& out) : code_(code), out_(out) {
    buffer_.reserve((1 << 16) + 16);
    buffer_.resize(2 + 4 * static_cast<std::size_t>(code.node_count));
    StoreLe16(buffer_.data(), static_cast<std::uint16_t>(code.node_count));
    for (int i = 0; i < 2 * code.node_count; ++i) {
        StoreLe16(&buffer_[2 + 2 * static_cast<std::size_t>(i)], static_cast<std::uint16_t>(code.nodes[i]));
    }
}

// Without `all`, waits until 64 KiB have gathered. The buffer is emptied even when the sink
// refuses, so those bytes are not offered again.
bool SqueezeWriter::Drain(bool all) {
    if (buffer_.empty() || (!all && buffer_.size() < (1 << 16))) return true;
    const bool ok = out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool SqueezeWriter::Put(ByteSpan rle_bytes) {
    for (std::uint8_t b : rle_bytes) {
        // Fewer than 8 bits are left over from the byte before, and a code has at most 16, so the
        // new one goes above them and at most 23 bits are held.
        acc_ |= static_cast<std::uint64_t>(code_.code[b]) << count_;
        count_ += code_.length[b];
        while (count_ >= 8) {
            buffer_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            count_ -= 8;
        }
        // Checked after each code, which adds two bytes at most, so the buffer stays within the
        // space reserved for it.
        if (buffer_.size() >= (1 << 16) && !Drain(false)) return false;
    }
    return true;
}

// Call once, after the last Put. Leftover bits are filled up with zeros: 3 bits still make a whole
// byte and leave count_ at -5, so nothing may be added afterwards.
bool SqueezeWriter::Finish() {
    acc_ |= static_cast<std::uint64_t>(code_.code[kSpeof]) << count_;
    count_ += code_.length[kSpeof];
    while (count_ > 0) {
        buffer_.push_back(static_cast<std::uint8_t>(acc_));
        acc_ >>= 8;
        count_ -= 8;
    }
    return Drain(true);
}

CodecResult DecodeSqueezed(ByteSource& in, ByteSink& out, const CodecParams&) {
    return Guarded([&]() -> CodecResult {
        const CodecResult read_error{CodecStatus::ReadError, "read error"};
        std::uint8_t head[2];
        std::ptrdiff_t got = ReadFull(in, head, 2);
        if (got < 0) return read_error;
        if (got < 2) throw CorruptStream("squeezed data ends inside its tree");
        const std::size_t count = LoadLe16(head);
        if (count >= kSymbols) throw CorruptStream("squeeze tree has too many nodes");
        Bytes tree(4 * count);
        got = ReadFull(in, tree.data(), tree.size());
        if (got < 0) return read_error;
        if (static_cast<std::size_t>(got) < tree.size()) throw CorruptStream("squeezed data ends inside its tree");
        std::vector<std::int16_t> nodes(2 * count);
        for (std::size_t i = 0; i < 2 * count; ++i) {
            nodes[i] = static_cast<std::int16_t>(LoadLe16(&tree[2 * i]));
            // With each child inside the table or a leaf down to -257, the walk below can index
            // `nodes` without checks. A child may still point back up the tree, but each step uses
            // up a bit, so the walk ends with the data.
            if (nodes[i] >= static_cast<std::int16_t>(count) || nodes[i] < -(kSymbols))
                throw CorruptStream("squeeze tree points outside itself");
        }
        Rle90Decoder rle(out);
        ByteOutput writer(rle);
        // The codes a piece at a time, each piece through a reader of its
        // own (bits are taken one by one, so a code may span two pieces).
        Bytes piece(1 << 16);
        // Lives outside the read loop, so a code cut off at the end of one piece goes on from the
        // same node in the next.
        std::size_t node = 0;
        // A tree without nodes has no root to walk from, so no codes are read.
        bool ended = count == 0;
        while (!ended) {
            got = in.Read(piece.data(), piece.size());
            if (got < 0) return read_error;
            if (got == 0) break;  // arc's members end here, without SPEOF
            BitReader<BitOrder::LsbFirst> bits(ByteSpan(piece.data(), static_cast<std::size_t>(got)));
            for (;;) {
                const int bit = bits.Bit();
                if (bit < 0) break;
                const int child = nodes[2 * node + static_cast<std::size_t>(bit)];
                if (child >= 0) {
                    node = static_cast<std::size_t>(child);
                    continue;
                }
                const int value = -(child + 1);
                // SPEOF and a refused byte both end the walk; EndThroughRle90 then flushes and
                // settles the result.
                if (value == kSpeof || !writer.Put(static_cast<std::uint8_t>(value))) {
                    ended = true;
                    break;
                }
                node = 0;
            }
        }
        // Read errors have returned before this point, hence the false.
        return EndThroughRle90(writer, rle, false);
    });
}

CodecResult EncodeSqueezed(ByteSource& in, ByteSink& out, const CodecParams& params) {
    SqueezeCounts counts{};
    if (!ForEachRlePiece(in, [&](ByteSpan piece) {
            CountForSqueeze(piece, counts);
            return true;
        }))
        return {CodecStatus::ReadError, "read error"};
    // Both passes must yield the same bytes: one that was not counted has length 0 and would be
    // dropped without a trace by Put.
    const SqueezeCode code = BuildSqueezeCode(counts);
    // The size is known exactly from the counts, so a member that gains nothing is turned down
    // before anything is written.
    if (code.EncodedSize() >= params.give_up_at) return {CodecStatus::NoGain, "no smaller"};
    if (!in.Rewind()) return {CodecStatus::ReadError, "cannot read the file again"};
    SqueezeWriter writer(code, out);
    bool refused = false;
    // False from the walk means a read error only; a refusing sink stops it through `refused`.
    if (!ForEachRlePiece(in, [&](ByteSpan piece) { return !(refused = !writer.Put(piece)); }))
        return {CodecStatus::ReadError, "read error"};
    if (refused || !writer.Finish()) return {CodecStatus::Refused, "refused"};
    return {};
}

}  // namespace zkarc::arc
