#pragma once
// Bytes that wait for their turn (a member encoded before the archive
// writer reaches it): in memory up to a budget, beyond it in an unnamed
// temporary file in a given folder (beside the archive, so it lands on the
// same disk), gone when the spool is. And the input files the encoders pull
// from, read at offsets, so several passes and threads share one descriptor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/archivers/common/codec_io.h"

namespace zkarc {

class Spool final : public ByteSink {
public:
    // `folder` empty: in memory until SpillTo.
    explicit Spool(std::string folder = {}, std::size_t memory_budget = 0);
    ~Spool() override;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // False when the temporary file cannot be made or written (error()).
    bool Write(const std::uint8_t* data, std::size_t size) override;
    // From now on the bytes go to an unnamed file in `folder` (those so far
    // with them), whatever the budget says; true when they already do.
    bool SpillTo(const std::string& folder);
    // Empty again, in memory.
    void Reset();
    std::uint64_t size() const { return size_; }
    bool in_memory() const { return fd_ < 0; }
    const std::string& error() const { return error_; }
    // The bytes so far from `offset`: the count, 0 at the end, -1 on an error.
    std::ptrdiff_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const;
    // A source over everything written, from its first byte.
    std::unique_ptr<ByteSource> Reader() const;
    // The bytes, where they are all in memory (nullptr otherwise).
    const std::vector<std::uint8_t>* memory() const { return fd_ < 0 ? &memory_ : nullptr; }
    std::vector<std::uint8_t> TakeMemory() { return std::move(memory_); }

private:
    std::string folder_;
    std::size_t budget_;
    std::vector<std::uint8_t> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
};

// `length` bytes of an open file from `offset`, by pread; the descriptor
// stays the caller's.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t offset, std::uint64_t length)
        : fd_(fd), start_(offset), length_(length), at_(offset), left_(length) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override;
    bool Rewind() override {
        at_ = start_;
        left_ = length_;
        return true;
    }
    int error() const { return errno_; }  // the errno of a failed read

private:
    int fd_;
    std::uint64_t start_, length_, at_, left_;
    int errno_ = 0;
};

}  // namespace zkarc
