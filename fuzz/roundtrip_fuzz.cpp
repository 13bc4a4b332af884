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

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/arc/member_codec.h"
#include "fuzz/lh5_round_trip.h"

namespace {

void ArcRoundTrip(std::span<const std::uint8_t> original, std::optional<std::uint8_t> only) {
    const zkarc::arc::EncodedMember packed = zkarc::arc::EncodeSmallest(original, only);
    if (only && packed.method != *only) std::abort();
    const std::uint16_t crc = zkarc::Crc16Of(original.data(), original.size());
    zkarc::MemorySource in(packed.data);
    zkarc::CollectSink sink;
    const auto outcome = zkarc::arc::DecodeMember(packed.method, in, original.size(), crc, sink);
    const std::vector<std::uint8_t>& out = sink.bytes;
    if (outcome.status != zkarc::arc::DecodeOutcome::Status::Ok) std::abort();
    if (out.size() != original.size() || !std::equal(out.begin(), out.end(), original.begin())) std::abort();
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
    static const std::uint8_t kArcMethods[] = {2, 3, 4, 8, 9};
    switch (choice & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: ArcRoundTrip(input, kArcMethods[choice & 7]); break;
        case 5: ArcRoundTrip(input, std::nullopt); break;
        default: zk::fuzz::Lh5RoundTrip(input, (choice & 7) == 7); break;
    }
    return 0;
}
