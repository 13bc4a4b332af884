// The table from method byte to codec.
#include "dos/archivers/formats/arc/codec.h"

namespace zkarc::arc {
namespace {

constexpr Codec kCodecs[] = {
    {1, "Stored", DecodeStored, nullptr},  // the old header without the original size
    {2, "Stored", DecodeStored, EncodeStored},
    {3, "Packed", DecodePacked, EncodePacked},
    {4, "Squeezed", DecodeSqueezed, EncodeSqueezed},
    {5, "Crunched", DecodeOldCrunch, nullptr},
    {6, "Crunched", DecodeOldCrunchRle, nullptr},
    {7, "Crunched", DecodeNewHashCrunch, nullptr},
    {8, "Crunched", DecodeCrunched, EncodeCrunched},
    {9, "Squashed", DecodeSquashed, EncodeSquashed},
    {10, "Crushed", DecodeCrushed, EncodeCrushed},
    {11, "Distilled", DecodeDistilled, EncodeDistilled},
};

}  // namespace

const Codec* FindCodec(std::uint8_t method) { return FindCodecRow(kCodecs, method); }

}  // namespace zkarc::arc
