#include "platform/scrollback.h"

#include <cstring>

namespace platform {

void Scrollback::Push(const std::uint8_t* cells) {
    if (rows_.size() < kMaxRows) {
        rows_.emplace_back();
        std::memcpy(rows_.back().data(), cells, sizeof(Row));
        ++size_;
        return;
    }
    // Full: the oldest row makes room.
    std::memcpy(rows_[first_].data(), cells, sizeof(Row));
    first_ = (first_ + 1) % rows_.size();
}

void Scrollback::Clear() {
    // The memory goes too: a 10,000-row history is 1.6 MB that a redraw of
    // the main screen has no more use for.
    std::vector<Row>().swap(rows_);
    first_ = 0;
    size_ = 0;
}

}  // namespace platform
