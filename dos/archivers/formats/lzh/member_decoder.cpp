#include "dos/archivers/formats/lzh/member_decoder.h"

#include <archive.h>
#include <archive_entry.h>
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

// libarchive reads archives, not streams: it is handed a one-member archive
// made up around the packed bytes (a level-0 header, the data, the end byte).
struct WrappedStream {
    const PackedSource& source;
    std::array<std::uint8_t, 25> header{};
    int stage = 0;  // 0 header, 1 data, 2 end byte, 3 done
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
};

la_ssize_t ReadWrapped(struct archive*, void* user, const void** out) {
    auto& w = *static_cast<WrappedStream*>(user);
    static const std::uint8_t kEnd = 0;
    switch (w.stage) {
        case 0:
            w.stage = 1;
            *out = w.header.data();
            return static_cast<la_ssize_t>(w.header.size());
        case 1: {
            const std::size_t n = w.source(std::span(w.buffer.get(), kChunk));
            if (n > 0) {
                *out = w.buffer.get();
                return static_cast<la_ssize_t>(n);
            }
            w.stage = 2;
            [[fallthrough]];
        }
        case 2:
            w.stage = 3;
            *out = &kEnd;
            return 1;
        default: return 0;
    }
}

// Level-0 header of the wrapper: name "x", CRC 0 (the caller checks the
// real one; libarchive's CRC verdict is only a warning anyway).
void WrapperHeader(std::array<std::uint8_t, 25>& h, std::string_view method, std::uint64_t packed,
                   std::uint64_t original) {
    h[0] = 23;
    std::copy(method.begin(), method.end(), h.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
        h[11 + i] = static_cast<std::uint8_t>(original >> (8 * i));
    }
    h[15] = 0; h[16] = 0; h[17] = 0x21; h[18] = 0x00;  // 1 Jan 1980
    h[19] = 0x20;
    h[20] = 0;
    h[21] = 1;
    h[22] = 'x';
    unsigned sum = 0;
    for (std::size_t i = 2; i < 25; ++i) sum += h[i];
    h[1] = static_cast<std::uint8_t>(sum);
}

bool LibarchiveUnpacks(std::string_view method) {
    return method == "-lh5-" || method == "-lh6-" || method == "-lh7-";
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// Delivers what libarchive unpacks; false when it refused the stream
// part of the way (or the sink failed: `sink_failed`).
bool UnpackWithLibarchive(std::string_view method, const PackedSource& source, std::uint64_t packed,
                          std::uint64_t original, const std::function<bool(const void*, std::size_t)>& deliver,
                          bool& sink_failed) {
    WrappedStream wrapped{source};
    WrapperHeader(wrapped.header, method, packed, original);
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    if (!a) return false;
    archive_read_support_format_lha(a.get());
    if (archive_read_open(a.get(), &wrapped, nullptr, ReadWrapped, nullptr) != ARCHIVE_OK) return false;
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN) return false;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        if (size > 0 && !deliver(block, size)) {
            sink_failed = true;
            return false;
        }
    }
}

}  // namespace

bool IsStoredMethod(std::string_view method) {
    return method == "-lh0-" || method == "-lz4-" || method == "-pm0-";
}

bool CanUnpack(std::string_view method) {
    return IsStoredMethod(method) || DecoderFor(method) != nullptr;
}

UnpackResult Unpack(std::string_view method, const PackedSource& source,
                    std::uint64_t original_size, const UnpackedSink& sink, const RewindSource& rewind,
                    std::uint64_t packed_size) {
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

    if (rewind && LibarchiveUnpacks(method) && original_size <= 0xFFFFFFFFu) {
        const std::uint64_t packed = packed_size;
        bool sink_failed = false;
        if (packed <= 0xFFFFFFFFu &&
            UnpackWithLibarchive(method, source, packed, original_size, deliver_bytes, sink_failed) &&
            result.length == original_size) {
            result.crc = crc.value();
            return result;
        }
        if (sink_failed) {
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
