#include "dos/archivers/formats/arc/member_codec.h"

#include <future>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/arc/lzw_dynamic.h"
#include "dos/archivers/formats/arc/rle90.h"
#include "dos/archivers/formats/arc/squeeze.h"

namespace zkarc::arc {
namespace {

struct WriteFailed {};

class LimitedSink final : public ByteStage {
public:
    LimitedSink(std::uint64_t limit, const std::function<bool(const std::uint8_t*, std::size_t)>& consume)
        : limit_(limit), consume_(consume) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        bool over = size > limit_ - produced_;
        std::size_t take = over ? static_cast<std::size_t>(limit_ - produced_) : size;
        if (take > 0) {
            crc_.Update(data, take);
            if (!consume_(data, take)) throw WriteFailed{};
            produced_ += take;
        }
        if (over) throw OutputComplete{};
    }
    std::uint64_t produced() const { return produced_; }
    std::uint16_t crc() const { return crc_.value(); }

private:
    std::uint64_t limit_;
    std::uint64_t produced_ = 0;
    Crc16 crc_;
    const std::function<bool(const std::uint8_t*, std::size_t)>& consume_;
};

constexpr int kCrunchBits = 12;
constexpr int kSquashBits = 13;

}  // namespace

DecodeOutcome DecodeMember(std::uint8_t method, ByteSpan packed, std::uint64_t original_size,
                           std::uint16_t expected_crc,
                           const std::function<bool(const std::uint8_t*, std::size_t)>& consume) {
    DecodeOutcome outcome;
    const Codec* codec = FindCodec(method);
    if (codec == nullptr) {
        outcome.status = DecodeOutcome::Status::UnknownMethod;
        outcome.detail = "method " + std::to_string(method);
        return outcome;
    }
    LimitedSink sink(original_size, consume);
    try {
        codec->decode(packed, sink);
    } catch (const OutputComplete&) {
    } catch (const WriteFailed&) {
        outcome.status = DecodeOutcome::Status::WriteFailed;
        outcome.produced = sink.produced();
        return outcome;
    } catch (const CorruptStream& e) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = e.what();
        outcome.produced = sink.produced();
        return outcome;
    } catch (const std::bad_alloc&) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = "out of memory";
        return outcome;
    }
    outcome.produced = sink.produced();
    outcome.crc = sink.crc();
    if (outcome.produced < original_size) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = "data ends early";
    } else if (outcome.crc != expected_crc) {
        outcome.status = DecodeOutcome::Status::CrcError;
        outcome.detail = "CRC error";
    }
    return outcome;
}

EncodedMember EncodeSmallest(ByteSpan original, std::optional<std::uint8_t> only, std::span<const std::uint8_t> also) {
    if (only) {
        const Codec* codec = FindCodec(*only);
        if (codec == nullptr || codec->encode == nullptr) return {2, Bytes(original.begin(), original.end())};
        auto data = codec->encode(original, SIZE_MAX);
        if (!data) return {2, Bytes(original.begin(), original.end())};
        return {*only, std::move(*data)};
    }
    EncodedMember best{2, {}};
    std::size_t best_size = original.size();
    Bytes rle = Rle90Encode(original);
    if (rle.size() < best_size) {
        best_size = rle.size();
        best.method = 3;
    }
    SqueezeCode squeeze = BuildSqueezeCode(rle);
    if (squeeze.EncodedSize() < best_size) {
        best_size = squeeze.EncodedSize();
        best.method = 4;
    }
    // The two LZW runs are the costly part: on a large member they run side
    // by side; each stops as soon as it is no better than the cheap methods.
    const std::size_t bound = best_size;
    auto crunch = [&] { return EncodeLzw(rle, kCrunchBits, 2048, Bytes{kCrunchBits}, bound); };
    std::optional<Bytes> crunched, squashed;
    if (original.size() >= (std::size_t{1} << 20)) {
        auto pending = std::async(std::launch::async, crunch);
        squashed = EncodeLzw(original, kSquashBits, 10000, Bytes{}, bound);
        crunched = pending.get();
    } else {
        squashed = EncodeLzw(original, kSquashBits, 10000, Bytes{}, bound);
        crunched = EncodeLzw(rle, kCrunchBits, 2048, Bytes{kCrunchBits}, squashed ? squashed->size() + 1 : bound);
    }
    if (crunched && crunched->size() < best_size) {
        best_size = crunched->size();
        best = {8, std::move(*crunched)};
    }
    if (squashed && squashed->size() < best_size) {
        best_size = squashed->size();
        best = {9, std::move(*squashed)};
    }
    for (std::uint8_t method : also) {
        const Codec* codec = FindCodec(method);
        if (codec == nullptr || codec->encode == nullptr) continue;
        auto data = codec->encode(original, best_size);
        if (data && data->size() < best_size) {
            best_size = data->size();
            best = {method, std::move(*data)};
        }
    }
    switch (best.method) {
        case 2: best.data.assign(original.begin(), original.end()); break;
        case 3: best.data = std::move(rle); break;
        case 4: best.data = WriteSqueezed(squeeze, rle); break;
        default: break;
    }
    return best;
}

}  // namespace zkarc::arc
