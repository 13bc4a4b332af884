#include "dos/archivers/formats/zip/codec.h"

namespace zkarc::zip {
namespace {

DecodeResult UnshrinkEntry(ByteSource& source, std::uint64_t size, std::uint16_t, Sink sink) {
    return Unshrink(source, size, std::move(sink));
}

}  // namespace

std::optional<DecodeFunction> OwnDecoderFor(std::uint16_t method) {
    switch (method) {
        case 1: return UnshrinkEntry;
        case 6: return Explode;
        default: return ModernDecoderFor(method);
    }
}

}  // namespace zkarc::zip
