#pragma once
// What every decoder and encoder of every format takes: bytes pulled from a
// source, bytes pushed into a sink, one result, and one row per method in
// the format's table.
//
//   decode: packed bytes  --source-->  codec  --sink-->  original bytes
//   encode: original bytes --source--> codec  --sink-->  packed bytes
//
// A sink that refuses (false) stops the codec at once; the sink knows why
// (a write error, or it already has all the bytes the member declares). A
// source that fails (a negative count) stops it with ReadError.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkarc {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end, negative on a read error.
    virtual std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) = 0;
    // Back to the first byte, for a second pass over the same input; false
    // where the source cannot go back.
    virtual bool Rewind() { return false; }
    // The bytes still to come, where they already lie in memory: a codec
    // that looks at its whole input at once takes them without a copy.
    virtual std::optional<std::span<const std::uint8_t>> InMemory() const { return std::nullopt; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False refuses the bytes: the codec stops.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Bytes in memory; at most `piece` of them a read (a source that gives
// short reads, for tests).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes, std::size_t piece = SIZE_MAX)
        : bytes_(bytes), piece_(piece) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
        if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }
    std::optional<std::span<const std::uint8_t>> InMemory() const override { return bytes_.subspan(at_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// Keeps everything it is given.
class CollectSink final : public ByteSink {
public:
    bool Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

// Counts and drops.
class CountSink final : public ByteSink {
public:
    bool Write(const std::uint8_t*, std::size_t size) override {
        count += size;
        return true;
    }
    std::uint64_t count = 0;
};

// A sink made of a callable taking (data, size) and returning false to refuse.
template <class F>
class CallSink final : public ByteSink {
public:
    explicit CallSink(F f) : f_(std::move(f)) {}
    bool Write(const std::uint8_t* data, std::size_t size) override { return f_(data, size); }

private:
    F f_;
};

// Gathers single bytes for a sink, so decoders make no virtual call per
// byte. After a refusal further bytes are dropped and refused() says so;
// Flush() at the end.
class ByteOutput {
public:
    explicit ByteOutput(ByteSink& sink) : sink_(sink) {}
    ByteOutput(const ByteOutput&) = delete;
    ByteOutput& operator=(const ByteOutput&) = delete;
    // False once the sink has refused (the byte is dropped then).
    bool Put(std::uint8_t byte) {
        buffer_[used_++] = byte;
        return used_ < kSize || Flush();
    }
    bool Flush() {
        const std::size_t n = used_;
        used_ = 0;
        if (n > 0 && !refused_) refused_ = !sink_.Write(buffer_, n);
        return !refused_;
    }
    bool refused() const { return refused_; }

private:
    static constexpr std::size_t kSize = 1 << 16;
    ByteSink& sink_;
    std::size_t used_ = 0;
    bool refused_ = false;
    std::uint8_t buffer_[kSize];
};

// Fills `buffer` from the source as far as it goes: the count read (short
// only at the end), negative on a read error.
inline std::ptrdiff_t ReadFull(ByteSource& source, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const std::ptrdiff_t got = source.Read(buffer + filled, size - filled);
        if (got < 0) return got;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(filled);
}

enum class CodecStatus {
    Done,
    Damaged,    // the data cannot be what the method writes
    Truncated,  // it ends before the member's bytes are all there
    ReadError,  // the source failed
    Refused,    // the sink refused
    NoGain,     // an encoder gave up: its output would not be smaller
};

struct CodecResult {
    CodecStatus status = CodecStatus::Done;
    std::string message;  // what was wrong, for the user
    bool ok() const { return status == CodecStatus::Done; }
};

// What a codec is told about the member besides its bytes.
struct CodecParams {
    std::uint64_t size = 0;   // the original size the header declares (decoders)
    std::uint16_t flags = 0;  // the format's flags for the method (ZIP's implode)
    // Encoders: give up (NoGain) once the output reaches this many bytes.
    std::uint64_t give_up_at = UINT64_MAX;
    // The method's name, for a codec that serves several (LZH's).
    std::string_view method_name = {};
};

// The result of a decoder at its end: the sink may still refuse the last
// bytes; the source may have ended on an error.
inline CodecResult Finished(bool read_error, ByteOutput& out) {
    if (!out.Flush()) return {CodecStatus::Refused, "refused"};
    if (read_error) return {CodecStatus::ReadError, "read error"};
    return {};
}

// Pulls the packed bytes one at a time through a buffer.
class ByteInput {
public:
    explicit ByteInput(ByteSource& source) : source_(source) {}
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;
    // -1 at the end (or on a read error: read_error()).
    int Next() {
        if (next_ == end_ && !Fill()) return -1;
        return *next_++;
    }
    // Up to n bytes (fewer only at the end) into `to`.
    std::size_t Take(std::uint8_t* to, std::size_t n) {
        if (static_cast<std::size_t>(end_ - next_) >= n) {
            std::memcpy(to, next_, n);
            next_ += n;
            return n;
        }
        std::size_t got = 0;
        while (got < n) {
            if (next_ == end_ && !Fill()) break;
            const std::size_t k = std::min<std::size_t>(n - got, static_cast<std::size_t>(end_ - next_));
            std::memcpy(to + got, next_, k);
            next_ += k;
            got += k;
        }
        return got;
    }
    bool read_error() const { return read_error_; }

private:
    bool Fill() {
        if (done_) return false;
        const std::ptrdiff_t got = source_.Read(buffer_, sizeof buffer_);
        if (got <= 0) {
            done_ = true;
            read_error_ = got < 0;
            return false;
        }
        next_ = buffer_;
        end_ = buffer_ + got;
        return true;
    }
    ByteSource& source_;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool done_ = false;
    bool read_error_ = false;
    std::uint8_t buffer_[1 << 16];
};

// A source as the bit reader pulls it (bit_reader.h).
struct PullFrom {
    ByteSource* source = nullptr;
    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) const {
        return source->Read(buffer.data(), buffer.size());
    }
};

// Every byte of the source into the sink; NoGain once `give_up_at` bytes
// have gone (an encoder that stores).
inline CodecResult CopyAll(ByteSource& in, ByteSink& out, std::uint64_t give_up_at = UINT64_MAX) {
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        const std::ptrdiff_t got = in.Read(buffer.data(), buffer.size());
        if (got < 0) return {CodecStatus::ReadError, "read error"};
        if (got == 0) return {};
        total += static_cast<std::uint64_t>(got);
        if (total >= give_up_at) return {CodecStatus::NoGain, "no smaller"};
        if (!out.Write(buffer.data(), static_cast<std::size_t>(got))) return {CodecStatus::Refused, "refused"};
    }
}

using DecodeFn = CodecResult (*)(ByteSource& packed, ByteSink& out, const CodecParams& params);
using EncodeFn = CodecResult (*)(ByteSource& original, ByteSink& out, const CodecParams& params);

// One row of a format's method table; the key is the format's method id
// (a byte, a number, a five-letter name).
template <class Key>
struct CodecRow {
    Key method;
    const char* name;  // as listings show it
    DecodeFn decode;   // nullptr: not read
    EncodeFn encode;   // nullptr: not written
};

template <class Key, std::size_t N>
constexpr const CodecRow<Key>* FindCodecRow(const CodecRow<Key> (&table)[N], const Key& method) {
    for (const CodecRow<Key>& row : table) {
        if (row.method == method) return &row;
    }
    return nullptr;
}

}  // namespace zkarc
