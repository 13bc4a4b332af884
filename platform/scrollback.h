#pragma once
// The rows that scrolled off the top of page 0, oldest first, as the cells
// they held (character and attribute bytes, as in the video memory). A PC
// kept none: a terminal user expects them at a key wait after a command, so
// the console and RunCommand hand each row over as it goes, and a key wait
// can page back through them. Bounded: past kMaxRows the oldest rows drop.
// Nothing is allocated until a row has scrolled.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/video_memory.h"

namespace platform {

class Scrollback {
public:
    using Row = std::array<std::uint8_t, kColumns * 2>;
    static constexpr std::size_t kMaxRows = 10'000;

    // `cells` is one row of page 0: kColumns character and attribute pairs.
    void Push(const std::uint8_t* cells);
    void Clear();
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // 0 is the oldest row kept.
    const Row& at(std::size_t index) const { return rows_[(first_ + index) % rows_.size()]; }

private:
    std::vector<Row> rows_;  // a ring once it holds kMaxRows
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace platform
