#include "dos/archivers/formats/lzh/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace zkarc::lzh {

std::vector<std::uint8_t> HuffmanLengths(std::span<const std::uint32_t> freqs) {
    const std::size_t n = freqs.size();
    std::vector<std::uint8_t> lengths(n, 0);

    // Used symbols, least frequent first; ties by symbol for a stable result.
    std::vector<std::uint32_t> order;
    for (std::uint32_t s = 0; s < n; ++s) {
        if (freqs[s] != 0) order.push_back(s);
    }
    if (order.size() < 2) return lengths;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return freqs[a] < freqs[b]; });

    // Two-queue Huffman over the sorted leaves: leaves in one queue, merged
    // nodes (which come out in non-decreasing weight) in the other.
    const std::size_t leaves = order.size();
    std::vector<std::uint64_t> weight(2 * leaves);
    std::vector<std::uint32_t> parent(2 * leaves, 0);
    for (std::size_t i = 0; i < leaves; ++i) weight[i] = freqs[order[i]];
    std::size_t next_leaf = 0, next_node = leaves, end_node = leaves;
    auto take = [&]() {
        if (next_leaf < leaves && (next_node == end_node || weight[next_leaf] <= weight[next_node])) {
            return next_leaf++;
        }
        return next_node++;
    };
    while (end_node < 2 * leaves - 1) {
        std::size_t a = take(), b = take();
        weight[end_node] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint32_t>(end_node);
        ++end_node;
    }
    const std::size_t root = end_node - 1;

    // Depth of every leaf; count them per length, clamping at the limit.
    std::vector<std::uint32_t> depth(2 * leaves, 0);
    std::array<std::uint32_t, kMaxCodeLength + 2> count{};
    for (std::size_t node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;
    for (std::size_t i = 0; i < leaves; ++i) {
        ++count[std::min<std::uint32_t>(depth[i], kMaxCodeLength)];
    }

    // Clamping made the Kraft sum too large; move leaves down from the
    // longest shorter length until it is exactly 2^16 again.
    std::uint64_t kraft = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        kraft += static_cast<std::uint64_t>(count[len]) << (kMaxCodeLength - len);
    }
    while (kraft > (1u << kMaxCodeLength)) {
        --count[kMaxCodeLength];
        for (int len = kMaxCodeLength - 1; len > 0; --len) {
            if (count[len] != 0) {
                --count[len];
                count[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }

    // Longest codes to the least frequent symbols.
    std::size_t i = 0;
    for (int len = kMaxCodeLength; len > 0; --len) {
        for (std::uint32_t k = 0; k < count[len]; ++k) lengths[order[i++]] = static_cast<std::uint8_t>(len);
    }
    return lengths;
}

std::vector<std::uint16_t> CanonicalCodes(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, kMaxCodeLength + 2> count{}, next{};
    for (auto len : lengths) ++count[len];
    count[0] = 0;
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
    }
    return codes;
}

}  // namespace zkarc::lzh
