// The methods of newer zips that Debian's libzip does not decode: LZMA (14)
// and xz (95) through liblzma, zstd (93) through libzstd. Fed the raw member
// data like our own decoders; the caller checks length and CRC.
#include <lzma.h>
#include <zstd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/formats/zip/codec.h"

namespace zkarc::zip {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads the whole member through `step`, which consumes input and may
// produce output; output never goes past `size`.
struct Pump {
    ByteSource& source;
    std::uint64_t size;
    ByteSink& sink;
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kChunk);
    std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kChunk);
    std::uint64_t produced = 0;

    // Output room for the next step: never more than the member still lacks.
    std::size_t Room() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), size - produced));
    }
    bool Deliver(std::size_t n) {
        produced += n;
        return n == 0 || sink.Write(output.data(), n);
    }
};

struct LzmaEnd {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};

CodecResult RunLzma(lzma_stream& stream, Pump& pump, bool stops_at_size) {
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            const std::ptrdiff_t got = pump.source.Read(pump.input.data(), pump.input.size());
            if (got < 0) return {CodecStatus::ReadError, "read error"};
            if (got == 0) action = LZMA_FINISH;
            stream.next_in = pump.input.data();
            stream.avail_in = static_cast<std::size_t>(got);
        }
        const std::size_t room = pump.Room();
        // LZMA data without an end marker ends where the member's size is reached.
        if (room == 0 && stops_at_size) return {};
        stream.next_out = pump.output.data();
        stream.avail_out = room == 0 ? 1 : room;  // one byte more shows a stream longer than its member
        const lzma_ret code = lzma_code(&stream, action);
        const std::size_t made = (room == 0 ? 1 : room) - stream.avail_out;
        if (made > room) return {CodecStatus::Damaged, "more data than the member's size"};
        if (!pump.Deliver(made)) return {CodecStatus::Refused, "write failed"};
        if (code == LZMA_STREAM_END) return {};
        if (code == LZMA_BUF_ERROR && action == LZMA_FINISH) return {CodecStatus::Truncated, "data ends early"};
        if (code == LZMA_MEM_ERROR || code == LZMA_MEMLIMIT_ERROR) return {CodecStatus::Damaged, "out of memory"};
        if (code != LZMA_OK)
            return {CodecStatus::Damaged, "bad " + std::string(stops_at_size ? "LZMA" : "xz") + " data"};
    }
}

}  // namespace

// Method 14: u8 major, u8 minor version of the LZMA SDK, u16 size of the
// properties (5), the properties (lc/lp/pb, u32 dictionary size), then a
// raw LZMA stream; flag bit 1 says it ends with an end marker.
CodecResult DecodeLzma(ByteSource& source, ByteSink& sink, const CodecParams& params) {
    const std::uint64_t size = params.size;
    Pump pump{source, size, sink};
    std::uint8_t head[9];
    std::size_t have = 0;
    while (have < sizeof head) {
        const std::ptrdiff_t got = source.Read(head + have, sizeof head - have);
        if (got < 0) return {CodecStatus::ReadError, "read error"};
        if (got == 0) return {CodecStatus::Truncated, "data ends early"};
        have += static_cast<std::size_t>(got);
    }
    if (LoadLe16(head + 2) != 5) return {CodecStatus::Damaged, "bad LZMA properties"};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) {
        return {CodecStatus::Damaged, "bad LZMA properties"};
    }
    std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
    lzma_stream stream = LZMA_STREAM_INIT;
    std::unique_ptr<lzma_stream, LzmaEnd> ends(&stream);
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return {CodecStatus::Damaged, "bad LZMA properties"};
    CodecResult result = RunLzma(stream, pump, true);
    if (result.status == CodecStatus::Done && pump.produced != size) return {CodecStatus::Truncated, "data ends early"};
    return result;
}

// Method 95: a whole .xz stream.
CodecResult DecodeXz(ByteSource& source, ByteSink& sink, const CodecParams& params) {
    const std::uint64_t size = params.size;
    Pump pump{source, size, sink};
    lzma_stream stream = LZMA_STREAM_INIT;
    std::unique_ptr<lzma_stream, LzmaEnd> ends(&stream);
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) return {CodecStatus::Damaged, "out of memory"};
    return RunLzma(stream, pump, false);
}

// Method 93: one or more zstd frames.
CodecResult DecodeZstd(ByteSource& source, ByteSink& sink, const CodecParams& params) {
    const std::uint64_t size = params.size;
    Pump pump{source, size, sink};
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) return {CodecStatus::Damaged, "out of memory"};
    // A frame may ask for a window of up to 2 GiB; 128 MiB is what zstd
    // itself writes at its highest levels and as much as a member may cost.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 27);
    std::size_t last = 0;  // 0 once a frame is complete
    bool any = false;
    for (;;) {
        const std::ptrdiff_t got = source.Read(pump.input.data(), pump.input.size());
        if (got < 0) return {CodecStatus::ReadError, "read error"};
        if (got == 0) break;
        any = true;
        ZSTD_inBuffer in{pump.input.data(), static_cast<std::size_t>(got), 0};
        while (in.pos < in.size) {
            const std::size_t room = pump.Room();
            ZSTD_outBuffer out{pump.output.data(), room == 0 ? 1 : room, 0};
            last = ZSTD_decompressStream(context.get(), &out, &in);
            if (ZSTD_isError(last))
                return {CodecStatus::Damaged, std::string("bad zstd data: ") + ZSTD_getErrorName(last)};
            if (out.pos > room) return {CodecStatus::Damaged, "more data than the member's size"};
            if (!pump.Deliver(out.pos)) return {CodecStatus::Refused, "write failed"};
        }
    }
    // Flush what the last frame still holds.
    while (any && last != 0) {
        const std::size_t room = pump.Room();
        ZSTD_inBuffer in{nullptr, 0, 0};
        ZSTD_outBuffer out{pump.output.data(), room == 0 ? 1 : room, 0};
        last = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(last)) return {CodecStatus::Damaged, std::string("bad zstd data: ") + ZSTD_getErrorName(last)};
        if (out.pos > room) return {CodecStatus::Damaged, "more data than the member's size"};
        if (!pump.Deliver(out.pos)) return {CodecStatus::Refused, "write failed"};
        if (out.pos == 0) return {CodecStatus::Truncated, "data ends early"};
    }
    if (!any && size > 0) return {CodecStatus::Truncated, "data ends early"};
    return {};
}

}  // namespace zkarc::zip
