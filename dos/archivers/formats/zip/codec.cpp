// The table of the methods we decode ourselves.
#include "dos/archivers/formats/zip/codec.h"

namespace zkarc::zip {
namespace {

constexpr Codec kCodecs[] = {
    {1, "Shrunk", Unshrink, nullptr},  {6, "Imploded", Explode, nullptr}, {14, "LZMA", DecodeLzma, nullptr},
    {93, "zstd", DecodeZstd, nullptr}, {95, "xz", DecodeXz, nullptr},
};

}  // namespace

const Codec* FindCodec(std::uint16_t method) { return FindCodecRow(kCodecs, method); }

}  // namespace zkarc::zip
