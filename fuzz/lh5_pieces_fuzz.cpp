// Inputs past 2 MiB for the -lh5- encoder, which packs such members in
// pieces side by side, each seeing the window before it, and joins their
// bits into one stream: a short input, varied and repeated to 2.5 MiB,
// must come back byte for byte through the decoder LHarc uses. Apart from
// the round trip fuzzer, whose inputs are many and small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/lh5_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    // Byte 0: how the repeats differ (a byte xor, every so many units).
    const std::uint8_t variation = data[0];
    std::vector<std::uint8_t> input(data + 1, data + size);
    const std::size_t unit = input.size();
    for (std::size_t i = 0; input.size() < (5u << 19); ++i) {
        const std::size_t round = i / unit;
        input.push_back(static_cast<std::uint8_t>(input[i % unit] ^
                                                  ((round % (1 + (variation >> 4))) == 0 ? 0 : (variation & 15))));
    }
    zk::fuzz::Lh5RoundTrip(input, false);
    return 0;
}
