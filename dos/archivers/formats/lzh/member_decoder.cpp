/*
 * Unpacks one member by looking its method up in a table and running that row's decode function
 * between a byte source and a chain of sinks. The sink next to the caller's caps the output at the
 * declared size and keeps the length and CRC that are returned. For methods with two decoders, one
 * more sink counts what the first delivers, and another hides that many bytes of the second's
 * output. That second run needs a source that can rewind.
 */
#include "dos/archivers/formats/lzh/member_decoder.h"

#include <lhasa.h>

#include <array>
#include <memory>
#include <vector>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/lh5_encoder.h"

namespace zkarc::lzh {
namespace {

constexpr std::size_t kChunk = 1 << 16;

struct DecoderFree {
    void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

LHADecoderType* DecoderFor(std::string_view method) {
    if (method.size() != 5) return nullptr;
    // One char longer than the method and zero-filled, so the name ends in the NUL that the C call
    // needs and a string_view does not promise.
    std::array<char, 6> name{};
    std::copy(method.begin(), method.end(), name.begin());
    return lha_decoder_for_name(name.data());
}

// liblhasa takes a short read for the end of the data: ask the source
// again until the request is full or the source has nothing more.
struct Pulled {
    ByteSource* source;
    bool read_error = false;
};
std::size_t ReadPacked(void* buf, std::size_t len, void* user) {
    auto& pulled = *static_cast<Pulled*>(user);
    const std::ptrdiff_t got = ReadFull(*pulled.source, static_cast<std::uint8_t*>(buf), len);
    if (got < 0) {
        // The callback can only return a count, so a failed read looks like the end of the data to
        // liblhasa. The flag lets DecodeWithLiblhasa tell the two apart afterwards.
        pulled.read_error = true;
        return 0;
    }
    return static_cast<std::size_t>(got);
}

CodecResult CopyStored(ByteSource& in, ByteSink& out, const CodecParams&) { return CopyAll(in, out); }

// Passes bytes on, counting them.
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(ByteSink& out) : out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        count += size;
        return out_.Write(data, size);
    }
    std::uint64_t count = 0;

private:
    ByteSink& out_;
};

// Drops the first `skip` bytes: those a first decoder already delivered.
class SkippingSink final : public ByteSink {
public:
    SkippingSink(ByteSink& out, std::uint64_t skip) : out_(out), skip_(skip) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        // With 100 bytes to skip, a write of 64 is dropped whole and leaves 36; the next write of
        // 64 loses 36 and passes on 28.
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
        skip_ -= drop;
        return size == drop || out_.Write(data + drop, size - drop);
    }

private:
    ByteSink& out_;
    std::uint64_t skip_;
};

CodecResult OursThenLiblhasa(ByteSource& in, ByteSink& out, const CodecParams& params) {
    // One decoder per thread, kept: its window and buffers are large.
    thread_local Lh5Decoder decoder;
    CountingSink counted(out);
    const CodecResult ours = decoder.Decode(params.method_name, in, counted, params);
    // Success, a refusing sink or a failed read would not change with another decoder, so only
    // damage leads to a second run. If the source cannot rewind, the first result stands.
    if (ours.status != CodecStatus::Damaged || !in.Rewind()) return ours;
    // The count alone decides where the second output joins on, so this relies on both decoders
    // giving the same bytes up to that point.
    SkippingSink rest(out, counted.count);
    return DecodeWithLiblhasa(in, rest, params);
}

CodecResult EncodeLh5Row(ByteSource& in, ByteSink& out, const CodecParams& params) {
    return EncodeLh5(in, out, params.give_up_at);
}

constexpr Codec kCodecs[] = {
    {"-lh0-", "stored", CopyStored, nullptr},         {"-lz4-", "stored", CopyStored, nullptr},
    {"-pm0-", "stored", CopyStored, nullptr},         {"-lh4-", "lh4", OursThenLiblhasa, nullptr},
    {"-lh5-", "lh5", OursThenLiblhasa, EncodeLh5Row}, {"-lh6-", "lh6", OursThenLiblhasa, nullptr},
    {"-lh7-", "lh7", OursThenLiblhasa, nullptr},      {"-lh1-", "lh1", DecodeWithLiblhasa, nullptr},
    {"-lhx-", "lhx", DecodeWithLiblhasa, nullptr},    {"-lzs-", "lzs", DecodeWithLiblhasa, nullptr},
    {"-lz5-", "lz5", DecodeWithLiblhasa, nullptr},    {"-pm1-", "pm1", DecodeWithLiblhasa, nullptr},
    {"-pm2-", "pm2", DecodeWithLiblhasa, nullptr},
};

// Never more than the header declared reaches the caller; CRC and length
// of what did.
class MemberSink final : public ByteSink {
public:
    MemberSink(ByteSink& out, std::uint64_t limit) : out_(out), limit_(limit) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        // length never passes limit_, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes delivered, a write of 5 passes on 2; the other 3 are dropped but reported as
        // written, so the decoder does not take the cap for a failure.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit_ - length));
        crc.Update(data, n);
        length += n;
        if (n > 0 && !out_.Write(data, n)) return !(failed = true);
        return true;
    }
    Crc16 crc;
    std::uint64_t length = 0;
    bool failed = false;

private:
    ByteSink& out_;
    std::uint64_t limit_;
};

}  // namespace

const Codec* FindCodec(std::string_view method) { return FindCodecRow(kCodecs, method); }

bool IsStoredMethod(std::string_view method) {
    const Codec* codec = FindCodec(method);
    // Told by the decode function rather than by name, so a new row that uses CopyStored counts as
    // stored without a change here.
    return codec != nullptr && codec->decode == CopyStored;
}

bool CanUnpack(std::string_view method) { return FindCodec(method) != nullptr; }

CodecResult DecodeWithLiblhasa(ByteSource& in, ByteSink& out, const CodecParams& params) {
    LHADecoderType* type = DecoderFor(params.method_name);
    if (type == nullptr) return {CodecStatus::Damaged, "unknown method"};
    // Declared before the decoder, which is given its address, so that it is destroyed after it.
    Pulled pulled{&in};
    std::unique_ptr<LHADecoder, DecoderFree> decoder(
        lha_decoder_new(type, ReadPacked, &pulled, static_cast<std::size_t>(params.size)));
    if (!decoder) return {CodecStatus::Damaged, "unknown method"};
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t produced = 0;
    while (produced < params.size) {
        const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), buffer.size());
        produced += got;
        // A stream that ends early leaves here; produced would no longer grow and the loop would
        // not end.
        if (got == 0) break;
        if (!out.Write(buffer.data(), got)) return {CodecStatus::Refused, "write failed"};
    }
    if (pulled.read_error) return {CodecStatus::ReadError, "read error"};
    return {};
}

UnpackResult Unpack(std::string_view method, ByteSource& packed, std::uint64_t original_size, ByteSink& out,
                    Decoders decoders) {
    const Codec* codec = FindCodec(method);
    if (codec == nullptr) return {UnpackResult::Status::UnknownMethod};
    // Only rows that try our decoder first are switched over. Stored rows go on copying, and the
    // rest use liblhasa in either case.
    const DecodeFn decode =
        decoders == Decoders::LiblhasaOnly && codec->decode == OursThenLiblhasa ? DecodeWithLiblhasa : codec->decode;
    MemberSink sink(out, original_size);
    CodecParams params{original_size};
    params.method_name = method;
    decode(packed, sink, params);
    // Damage shows as a short length or a wrong CRC, which the caller checks.
    UnpackResult result{sink.failed ? UnpackResult::Status::SinkFailed : UnpackResult::Status::Done};
    result.length = sink.length;
    result.crc = sink.crc.value();
    return result;
}

}  // namespace zkarc::lzh
