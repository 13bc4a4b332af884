#include "dos/archivers/formats/lzh/member_decoder.h"

#include <lhasa.h>

#include <array>
#include <memory>
#include <vector>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/lh5_decoder.h"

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

// liblhasa takes a short read for the end of the data: ask the source
// again until the request is full or the source has nothing more.
std::size_t ReadPacked(void* buf, std::size_t len, void* user) {
    const auto& source = *static_cast<const PackedSource*>(user);
    const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buf), len);
    std::size_t filled = 0;
    while (filled < len) {
        const std::size_t got = source(out.subspan(filled));
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

}  // namespace

bool IsStoredMethod(std::string_view method) { return method == "-lh0-" || method == "-lz4-" || method == "-pm0-"; }

bool CanUnpack(std::string_view method) { return IsStoredMethod(method) || DecoderFor(method) != nullptr; }

UnpackResult Unpack(std::string_view method, const PackedSource& source, std::uint64_t original_size,
                    const UnpackedSink& sink, const RewindSource& rewind) {
    UnpackResult result{UnpackResult::Status::Done};
    Crc16 crc;
    // Only the stored and liblhasa paths need a buffer of their own.
    std::vector<std::uint8_t> buffer;
    // Bytes a first decoder already delivered are not delivered again.
    std::uint64_t skip = 0;
    auto deliver_bytes = [&](const void* data, std::size_t n) {
        auto bytes = static_cast<const std::uint8_t*>(data);
        if (skip > 0) {
            const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
            skip -= drop;
            bytes += drop;
            n -= drop;
            if (n == 0) return true;
        }
        // Never more than the header declared.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, original_size - result.length));
        crc.Update(bytes, n);
        result.length += n;
        return sink(std::span<const std::uint8_t>(bytes, n));
    };
    auto deliver = [&](std::size_t n) { return deliver_bytes(buffer.data(), n); };

    if (rewind && Lh5Decoder::Handles(method)) {
        // One decoder per thread, kept: its window and buffers are large.
        thread_local Lh5Decoder decoder;
        const Lh5Decoder::Result ours =
            decoder.Decode(method, source, original_size,
                           [&](std::span<const std::uint8_t> b) { return deliver_bytes(b.data(), b.size()); });
        if (ours.status == Lh5Decoder::Result::Status::Done) {
            result.crc = crc.value();
            return result;
        }
        if (ours.status == Lh5Decoder::Result::Status::SinkFailed) {
            result.status = UnpackResult::Status::SinkFailed;
            result.crc = crc.value();
            return result;
        }
        rewind();
        skip = result.length;
        // The CRC so far stays; liblhasa's first `skip` bytes are dropped.
    }

    buffer.resize(kChunk);
    if (IsStoredMethod(method)) {
        while (result.length < original_size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, original_size - result.length));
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
        std::unique_ptr<LHADecoder, DecoderFree> decoder(lha_decoder_new(
            type, ReadPacked, const_cast<PackedSource*>(&source), static_cast<std::size_t>(original_size)));
        if (!decoder) return {UnpackResult::Status::UnknownMethod};
        std::uint64_t produced = 0;
        while (produced < original_size) {
            const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), buffer.size());
            produced += got;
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
