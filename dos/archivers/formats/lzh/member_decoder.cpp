#include "dos/archivers/formats/lzh/member_decoder.h"

#include <lhasa.h>

#include <array>
#include <memory>
#include <vector>

#include "dos/archivers/formats/lzh/crc16.h"

namespace zkarc::lzh {
namespace {

constexpr std::size_t kChunk = 1 << 16;

struct DecoderFree {
    void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

LHADecoderType* DecoderFor(std::string_view method) {
    if (method.size() != 5) return nullptr;
    std::array<char, 6> name{};
    std::copy(method.begin(), method.end(), name.begin());
    return lha_decoder_for_name(name.data());
}

std::size_t ReadPacked(void* buf, std::size_t len, void* user) {
    const auto& source = *static_cast<const PackedSource*>(user);
    return source(std::span(static_cast<std::uint8_t*>(buf), len));
}

}  // namespace

bool IsStoredMethod(std::string_view method) {
    return method == "-lh0-" || method == "-lz4-" || method == "-pm0-";
}

bool CanUnpack(std::string_view method) {
    return IsStoredMethod(method) || DecoderFor(method) != nullptr;
}

UnpackResult Unpack(std::string_view method, const PackedSource& source,
                    std::uint64_t original_size, const UnpackedSink& sink) {
    UnpackResult result{UnpackResult::Status::Done};
    Crc16 crc;
    std::vector<std::uint8_t> buffer(kChunk);
    auto deliver = [&](std::size_t n) {
        crc.Update(buffer.data(), n);
        result.length += n;
        return sink(std::span<const std::uint8_t>(buffer.data(), n));
    };

    if (IsStoredMethod(method)) {
        while (result.length < original_size) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(kChunk, original_size - result.length));
            const std::size_t got = source(std::span(buffer.data(), want));
            if (got == 0) break;
            if (!deliver(got)) {
                result.status = UnpackResult::Status::SinkFailed;
                break;
            }
        }
    } else {
        LHADecoderType* type = DecoderFor(method);
        if (type == nullptr) return {UnpackResult::Status::UnknownMethod};
        std::unique_ptr<LHADecoder, DecoderFree> decoder(
            lha_decoder_new(type, ReadPacked, const_cast<PackedSource*>(&source),
                            static_cast<std::size_t>(original_size)));
        if (!decoder) return {UnpackResult::Status::UnknownMethod};
        while (result.length < original_size) {
            const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), buffer.size());
            if (got == 0) break;
            if (!deliver(got)) {
                result.status = UnpackResult::Status::SinkFailed;
                break;
            }
        }
    }
    result.crc = crc.value();
    return result;
}

}  // namespace zkarc::lzh
