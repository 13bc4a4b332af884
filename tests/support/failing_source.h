#pragma once
// A source that gives the first `good` of its bytes and then fails, as a
// disk might: what each codec does with a read error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "dos/archivers/common/codec_io.h"

namespace zk::testing {

class FailingSource final : public zkarc::ByteSource {
public:
    FailingSource(std::span<const std::uint8_t> bytes, std::size_t good) : bytes_(bytes), good_(good) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        if (at_ >= good_) return -1;
        const std::size_t n = std::min({size, good_ - at_, bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t good_, at_ = 0;
};

}  // namespace zk::testing
