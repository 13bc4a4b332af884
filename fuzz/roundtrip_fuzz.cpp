// Our encoders against our decoders: any bytes packed by each ARC method
// we write (stored, packed, squeezed, crunched, squashed, or the smallest)
// and by the -lh5- encoder come back byte for byte with the CRC they were
// given, through the decoders pkunpak and LHarc use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "dos/archivers/formats/arc/crc16.h"
#include "dos/archivers/formats/arc/member_codec.h"
#include "dos/archivers/formats/lzh/crc16.h"
#include "dos/archivers/formats/lzh/lh5_encoder.h"
#include "dos/archivers/formats/lzh/member_decoder.h"

namespace {

void ArcRoundTrip(std::span<const std::uint8_t> original, std::optional<std::uint8_t> only) {
    const zkarc::arc::EncodedMember packed = zkarc::arc::EncodeSmallest(original, only);
    if (only && packed.method != *only) std::abort();
    const std::uint16_t crc = zkarc::arc::ComputeCrc16(original.data(), original.size());
    std::vector<std::uint8_t> out;
    const auto outcome = zkarc::arc::DecodeMember(packed.method, packed.data, original.size(), crc,
                                                  [&](const std::uint8_t* p, std::size_t n) {
                                                      out.insert(out.end(), p, p + n);
                                                      return true;
                                                  });
    if (outcome.status != zkarc::arc::DecodeOutcome::Status::Ok) std::abort();
    if (out.size() != original.size() || !std::equal(out.begin(), out.end(), original.begin())) std::abort();
}

void Lh5RoundTrip(std::span<const std::uint8_t> original, bool libarchive_first) {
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
        libarchive_first ? zkarc::lzh::RewindSource([&] { position = 0; }) : nullptr,
        libarchive_first ? packed.size() : 0);
    if (unpacked.status != zkarc::lzh::UnpackResult::Status::Done) std::abort();
    if (out.size() != original.size() || !std::equal(out.begin(), out.end(), original.begin())) std::abort();
    if (unpacked.crc != zkarc::lzh::Crc16Of(original)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the encoder; a run-length byte stretches the
    // input so long repeats and window wraps are reached from short inputs.
    const std::uint8_t choice = data[0];
    std::vector<std::uint8_t> input;
    const std::size_t stretch = (choice >> 4) + 1;
    for (std::size_t i = 1; i < size; ++i) input.insert(input.end(), (choice & 8) ? stretch : 1, data[i]);
    // 0xFE: the input, varied, repeated past 2 MiB, where the -lh5- encoder
    // packs pieces side by side and joins their bits into one stream.
    // Only from short inputs: each such run packs megabytes, and the rest
    // of the round trips should not wait for it.
    const bool big = choice == 0xFE && size <= 257;
    if (big && !input.empty()) {
        const std::size_t unit = input.size();
        for (std::size_t i = 0; input.size() < (5u << 19); ++i) input.push_back(input[i % unit] ^ ((i / unit) & 3));
    }
    static const std::uint8_t kArcMethods[] = {2, 3, 4, 8, 9};
    if (big) {
        Lh5RoundTrip(input, false);
        return 0;
    }
    switch (choice & 7) {
        case 0: case 1: case 2: case 3: case 4:
            ArcRoundTrip(input, kArcMethods[choice & 7]);
            break;
        case 5:
            ArcRoundTrip(input, std::nullopt);
            break;
        default:
            Lh5RoundTrip(input, (choice & 7) == 7);
            break;
    }
    return 0;
}
