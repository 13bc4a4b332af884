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
    zkarc::MemorySource in(original);
    zkarc::CollectSink packed;
    const zkarc::CodecResult result = zkarc::lzh::EncodeLh5(in, packed, UINT64_MAX);
    if (!result.ok()) {
        if (result.status == zkarc::CodecStatus::Refused) std::abort();
        return;  // stored instead
    }
    zkarc::MemorySource source(packed.bytes);
    zkarc::CollectSink sink;
    const auto unpacked =
        zkarc::lzh::Unpack("-lh5-", source, original.size(), sink,
                           libarchive_first ? zkarc::lzh::Decoders::Ours : zkarc::lzh::Decoders::LiblhasaOnly);
    const std::vector<std::uint8_t>& out = sink.bytes;
    if (unpacked.status != zkarc::lzh::UnpackResult::Status::Done) std::abort();
    if (out.size() != original.size() || !std::equal(out.begin(), out.end(), original.begin())) std::abort();
    if (unpacked.crc != zkarc::Crc16Of(original)) std::abort();
}

}  // namespace zk::fuzz
