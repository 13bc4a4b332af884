#pragma once
// Code lengths for the static Huffman tables of an -lh5- block.
//
// LHA decoders build canonical codes from lengths alone and insist that
// every table is complete (the Kraft sum is exactly 1) with no code longer
// than 16 bits. A table with a single used symbol cannot be complete; the
// format writes it in a separate one-symbol form, so this returns all
// lengths 0 for it and the caller writes that form.
#include <cstdint>
#include <span>
#include <vector>

namespace zkarc::lzh {

constexpr int kMaxCodeLength = 16;

// lengths[i] for each symbol of freqs; symbols with frequency 0 get 0.
// Precondition: at least two frequencies are non-zero for a complete code.
std::vector<std::uint8_t> HuffmanLengths(std::span<const std::uint32_t> freqs);

// Canonical codes for the lengths: shorter codes first, within one length
// in symbol order (the order LHA decoders assign them).
std::vector<std::uint16_t> CanonicalCodes(std::span<const std::uint8_t> lengths);

}  // namespace zkarc::lzh
