#pragma once
// Packs bytes with our -lh5- encoder and unpacks them with the decoder
// LHarc uses; aborts unless the same bytes and CRC come back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/lh5_encoder.h"
#include "dos/archivers/formats/lzh/member_decoder.h"

namespace zk::fuzz {

inline void Lh5RoundTrip(std::span<const std::uint8_t> original, bool libarchive_first) {
    std::vector<std::uint8_t> packed;
    const auto result = zkarc::lzh::EncodeLh5(
        original,
        [&](std::span<const std::uint8_t> bytes) {
            packed.insert(packed.end(), bytes.begin(), bytes.end());
            return true;
        },
        UINT64_MAX);
    if (result.status != zkarc::lzh::Lh5Result::Status::Packed) {
        if (result.status == zkarc::lzh::Lh5Result::Status::SinkFailed) std::abort();
        return;  // stored instead
    }
    if (result.packed_size != packed.size()) std::abort();
    std::size_t position = 0;
    const zkarc::lzh::PackedSource source = [&](std::span<std::uint8_t> buffer) -> std::size_t {
        const std::size_t n = std::min(buffer.size(), packed.size() - position);
        std::memcpy(buffer.data(), packed.data() + position, n);
        position += n;
        return n;
    };
    std::vector<std::uint8_t> out;
    const auto unpacked = zkarc::lzh::Unpack(
        "-lh5-", source, original.size(),
        [&](std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        },
        libarchive_first ? zkarc::lzh::RewindSource([&] { position = 0; }) : nullptr);
    if (unpacked.status != zkarc::lzh::UnpackResult::Status::Done) std::abort();
    if (out.size() != original.size() || !std::equal(out.begin(), out.end(), original.begin())) std::abort();
    if (unpacked.crc != zkarc::Crc16Of(original)) std::abort();
}

}  // namespace zk::fuzz
