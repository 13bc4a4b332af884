/*
 * Decodes one member under a size limit with a CRC, and encodes one by trying several methods and
 * keeping the smallest result. Decoding wraps the caller's sink in LimitedSink and derives the
 * outcome from the codec's status and that sink's state. Encoding first reads the source once for
 * its size, CRC and the sizes of the cheap methods, then gives each costly method the size to
 * beat. The lambdas in EncodeSmallest share one failure text, and once it is set the member comes
 * back without data.
 */
#include "dos/archivers/formats/arc/member_codec.h"

#include <future>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/arc/lzw_dynamic.h"
#include "dos/archivers/formats/arc/rle90.h"
#include "dos/archivers/formats/arc/squeeze.h"

namespace zkarc::arc {
namespace {

// Passes the member's bytes on up to its declared size, then refuses: the
// decoder stops there.
class LimitedSink final : public ByteSink {
public:
    LimitedSink(std::uint64_t limit, ByteSink& out) : limit_(limit), out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        // produced_ never exceeds limit_, so the subtraction cannot wrap. With a limit of 100 and
        // 90 produced, a write of 16 passes 10 on and returns false; a write of exactly 10 returns
        // true.
        const bool over = size > limit_ - produced_;
        const std::size_t take = over ? static_cast<std::size_t>(limit_ - produced_) : size;
        if (take > 0) {
            crc_.Update(data, take);
            if (!out_.Write(data, take)) {
                // Tells a refusal by out_ from one caused by the limit, since both return false to
                // the decoder.
                failed_ = true;
                return false;
            }
            produced_ += take;
        }
        return !over;
    }
    std::uint64_t produced() const { return produced_; }
    std::uint16_t crc() const { return crc_.value(); }
    bool failed() const { return failed_; }

private:
    std::uint64_t limit_;
    std::uint64_t produced_ = 0;
    Crc16 crc_;
    ByteSink& out_;
    bool failed_ = false;
};

// The bytes a source gives on one pass, counted and summed; a rewind starts
// the count again.
class CheckedSource final : public ByteSource {
public:
    explicit CheckedSource(ByteSource& in) : in_(in) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        const std::ptrdiff_t got = in_.Read(buffer, size);
        if (got > 0) {
            crc_.Update(buffer, static_cast<std::size_t>(got));
            count_ += static_cast<std::uint64_t>(got);
        }
        return got;
    }
    // An encoder that makes two passes, such as EncodeDistilled, rewinds in between. Without the
    // reset, the count would cover both passes and never match the member's size.
    bool Rewind() override {
        crc_ = Crc16();
        count_ = 0;
        return in_.Rewind();
    }
    std::uint64_t count() const { return count_; }
    std::uint16_t crc() const { return crc_.value(); }

private:
    ByteSource& in_;
    Crc16 crc_;
    std::uint64_t count_ = 0;
};

// Refuses the first byte that differs from the original.
class CompareSink final : public ByteSink {
public:
    explicit CompareSink(ByteSource& original) : original_(original) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t n = std::min(size, sizeof chunk_);
            // A short read here means the decoder gave more bytes than the original has, or that
            // the original could not be read; either counts as a difference.
            if (ReadFull(original_, chunk_, n) != static_cast<std::ptrdiff_t>(n) || std::memcmp(chunk_, data, n) != 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }
    // Call this after the last Write: matching bytes alone would also accept output that stops
    // early. It consumes a byte if one is left, and a read error does not count as the end.
    bool AtEnd() { return original_.Read(chunk_, 1) == 0; }

private:
    ByteSource& original_;
    std::uint8_t chunk_[1 << 14];
};

// 1 MiB (1048576 bytes): from this original size on, the two LZW runs share the time on two
// threads.
constexpr std::uint64_t kParallelFrom = std::uint64_t{1} << 20;

bool NeedsReadBack(std::uint8_t method) { return method == 10 || method == 11; }

}  // namespace

DecodeOutcome DecodeMember(std::uint8_t method, ByteSource& packed, std::uint64_t original_size,
                           std::uint16_t expected_crc, ByteSink& out) {
    DecodeOutcome outcome;
    const Codec* codec = FindCodec(method);
    if (codec == nullptr || codec->decode == nullptr) {
        outcome.status = DecodeOutcome::Status::UnknownMethod;
        outcome.detail = "method " + std::to_string(method);
        return outcome;
    }
    LimitedSink sink(original_size, out);
    const CodecResult result = codec->decode(packed, sink, CodecParams{original_size});
    outcome.produced = sink.produced();
    // Checked before the codec's status, which may be Refused both for a failed write and for
    // reaching the limit.
    if (sink.failed()) {
        outcome.status = DecodeOutcome::Status::WriteFailed;
        return outcome;
    }
    // A refusal that is not a failure: the member has all its bytes.
    if (result.status == CodecStatus::ReadError) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = "cannot read its data";
        return outcome;
    }
    // Refused passes as well as Done, because LimitedSink refuses when a decoder offers more than
    // the declared size. The size and CRC checks below still apply.
    if (result.status != CodecStatus::Done && result.status != CodecStatus::Refused) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = result.message;
        return outcome;
    }
    outcome.crc = sink.crc();
    // The sink caps the output, so less than original_size is the only wrong size left. Short data
    // is reported as such, without a CRC verdict.
    if (outcome.produced < original_size) {
        outcome.status = DecodeOutcome::Status::Corrupt;
        outcome.detail = "data ends early";
    } else if (outcome.crc != expected_crc) {
        outcome.status = DecodeOutcome::Status::CrcError;
        outcome.detail = "CRC error";
    }
    return outcome;
}

SpooledMember EncodeSmallest(const SourceMaker& open, const SpoolMaker& make_spool, std::optional<std::uint8_t> only,
                             std::span<const std::uint8_t> also) {
    SpooledMember member;
    // The first pass: size, CRC, and what the cheap methods would make.
    // Bytes in memory keep their RLE90 form too, for crunch and the cheap
    // methods; a file makes it again on each pass.
    std::uint64_t rle_size = 0;
    SqueezeCounts counts{};
    // True when the source lies in memory. Its bytes are then taken not to change between passes,
    // so later passes skip the count and CRC check.
    bool stable;
    Bytes rle;
    {
        std::unique_ptr<ByteSource> source = open();
        stable = source->InMemory().has_value();
        // Room for a little growth: 6400 bytes reserve 6400 + 100 + 16 = 6516. The insert below
        // can still enlarge it.
        if (stable && !only) rle.reserve(source->InMemory()->size() + source->InMemory()->size() / 64 + 16);
        CheckedSource checked(*source);
        CountSink all;
        // With a forced method only the size and CRC are needed, so rle_size, counts and rle stay
        // empty and must not be used on that path.
        const bool read = only ? CopyAll(checked, all).ok() : ForEachRlePiece(checked, [&](ByteSpan piece) {
            rle_size += piece.size();
            CountForSqueeze(piece, counts);
            if (stable) rle.insert(rle.end(), piece.begin(), piece.end());
            return true;
        });
        if (!read) {
            member.error = "read error";
            return member;
        }
        member.original_size = checked.count();
        member.crc = checked.crc();
    }

    // One candidate: its bytes in a spool of their own, or nothing when it
    // cannot beat `give_up_at` (or the pass failed: `failure`).
    std::mutex failure_lock;
    std::string failure;
    // May be called from both LZW threads. The first reason is kept, and the nullptr lets callers
    // return it directly as a missing spool.
    auto fail = [&](std::string why) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (failure.empty()) failure = std::move(why);
        return nullptr;
    };
    // A nullptr alone means that this method offers no candidate; only a text in failure makes the
    // whole member fail.
    auto run = [&](std::uint8_t method, std::uint64_t give_up_at) -> std::unique_ptr<Spool> {
        const Codec* codec = FindCodec(method);
        if (codec == nullptr || codec->encode == nullptr) return nullptr;
        std::unique_ptr<ByteSource> source = open();
        std::unique_ptr<Spool> spool = make_spool();
        CheckedSource checked(*source);
        ByteSource& in = stable ? *source : static_cast<ByteSource&>(checked);
        const CodecResult result = codec->encode(in, *spool, CodecParams{0, 0, give_up_at});
        if (result.status == CodecStatus::NoGain) return nullptr;
        if (result.status == CodecStatus::ReadError) return fail("read error");
        if (result.status == CodecStatus::Refused) return fail(spool->error());
        if (!result.ok()) return nullptr;
        // This has to come after the NoGain return, since an encoder that gave up has not read the
        // whole source and its count would be short.
        if (!stable && (checked.count() != member.original_size || checked.crc() != member.crc))
            return fail("changed while it was being read");
        if (NeedsReadBack(method)) {
            std::unique_ptr<ByteSource> again = open();
            std::unique_ptr<ByteSource> packed = spool->Reader();
            CompareSink compare(*again);
            // Output that does not decode to the original drops this method only, so another one
            // can still be chosen.
            if (!codec->decode(*packed, compare, CodecParams{member.original_size}).ok() || !compare.AtEnd())
                return nullptr;
        }
        return spool;
    };
    // A recorded failure wins over data that was made. The member is moved out here, so nothing
    // may use it afterwards.
    auto finish = [&](std::uint8_t method, std::unique_ptr<Spool> data) {
        if (!failure.empty()) {
            member.error = failure;
            return std::move(member);
        }
        member.method = method;
        member.data = std::move(data);
        return std::move(member);
    };

    if (only) {
        if (auto data = run(*only, UINT64_MAX)) return finish(*only, std::move(data));
        // Reached when the forced method gave no spool. If that was a real failure, its text is
        // already set and finish reports it, even if storing works.
        auto data = run(2, UINT64_MAX);
        if (!data && failure.empty()) failure = "cannot be stored";
        return finish(2, std::move(data));
    }

    // Comparisons from here on are strict, so on a tie the method looked at earlier stays. An
    // empty member has a best size of 0, which nothing can beat, and is stored.
    std::uint8_t best_method = 2;
    std::uint64_t best_size = member.original_size;
    std::unique_ptr<Spool> best;
    if (rle_size < best_size) {
        best_size = rle_size;
        best_method = 3;
    }
    const SqueezeCode squeeze = BuildSqueezeCode(counts);
    const std::uint64_t squeezed_size = squeeze.EncodedSize();
    if (squeezed_size < best_size) {
        best_size = squeezed_size;
        best_method = 4;
    }
    // The two LZW runs are the costly part: on a large member they run side
    // by side; each stops as soon as it is no better than the cheap methods.
    const std::uint64_t bound = best_size;
    auto crunch = [&](std::uint64_t give_up_at) -> std::unique_ptr<Spool> {
        // Bytes in memory reuse the RLE90 form from the first pass, which is only read from here
        // on; other sources take a checked pass of their own.
        if (!stable) return run(8, give_up_at);
        std::unique_ptr<Spool> spool = make_spool();
        const CodecResult result = EncodeCrunchedFromRle(rle, *spool, give_up_at);
        if (result.status == CodecStatus::Refused) return fail(spool->error());
        return result.ok() ? std::move(spool) : nullptr;
    };
    std::unique_ptr<Spool> crunched, squashed;
    if (member.original_size >= kParallelFrom) {
        // open and make_spool can now be called from two threads at once, so both must allow that.
        // If the run below throws, the destructor of pending waits for the task, which still uses
        // these locals.
        auto pending = std::async(std::launch::async, [&] { return crunch(bound); });
        squashed = run(9, bound);
        crunched = pending.get();
    } else {
        squashed = run(9, bound);
        // The extra 1 lets crunch reach a tie. With squashed at 800 the bound is 801, so a
        // crunched result of 800 can finish and, being considered first, wins.
        crunched = crunch(squashed ? squashed->size() + 1 : bound);
    }
    auto consider = [&](std::uint8_t method, std::unique_ptr<Spool> data) {
        if (data && data->size() < best_size) {
            best_size = data->size();
            best_method = method;
            best = std::move(data);
        }
    };
    consider(8, std::move(crunched));
    consider(9, std::move(squashed));
    // Each of these runs gets the smallest size so far, so a good result early in the list
    // tightens the bound for the next.
    for (std::uint8_t method : also) consider(method, run(method, best_size));
    if (!best && stable && best_method != 2) {
        // A cheap method from the RLE90 bytes at hand.
        best = make_spool();
        bool written;
        if (best_method == 3) {
            written = best->Write(rle.data(), rle.size());
        } else {
            SqueezeWriter writer(squeeze, *best);
            written = writer.Put(rle) && writer.Finish();
        }
        // The reason is recorded in failure, so finish reports it whatever the run below returns.
        if (!written) best = fail(best->error());
    }
    // Reached for stored data and for cheap methods on sources outside memory. The size is already
    // known to be the best, so there is no bound.
    if (!best) {
        // A cheap method: made now that it is known to be the one.
        best = run(best_method, UINT64_MAX);
        if (!best && failure.empty()) failure = "cannot be encoded";
    }
    return finish(best_method, std::move(best));
}

EncodedMember EncodeSmallest(ByteSpan original, std::optional<std::uint8_t> only, std::span<const std::uint8_t> also) {
    SpooledMember m = EncodeSmallest([&] { return std::make_unique<MemorySource>(original); },
                                     [] { return std::make_unique<Spool>(std::string(), 0); }, only, also);
    // Any failure falls back to a plain copy under method 2, and the error text is not passed on.
    if (!m.data) return {2, Bytes(original.begin(), original.end())};
    return {m.method, m.data->TakeMemory()};
}

}  // namespace zkarc::arc
