#pragma once
// Paging back through what scrolled off the screen, at a key wait after a
// command and in the interpreter's interactive session. The view covers
// rows 1-24 with the scroll-back followed by the screen as it stood when the
// view began; row 25 says where the view is ("-- line 120 of 4,031 --").
// Leaving the view puts the screen back exactly as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/display.h"
#include "platform/video_memory.h"

namespace platform {

class Console;

enum class ScrollKey { None, LineUp, LineDown, PageUp, PageDown, First, Last };

// At a key wait: PgUp, PgDn, Up, Down, Home and End.
ScrollKey WaitScrollKey(const Key& key);

class ScrollbackView {
public:
    explicit ScrollbackView(Console& console) : console_(console) {}
    ScrollbackView(const ScrollbackView&) = delete;
    ScrollbackView& operator=(const ScrollbackView&) = delete;
    ~ScrollbackView() { Leave(); }

    // Whether there is anything to page back to.
    bool Available() const;
    bool active() const { return active_; }
    // Moves the view (entering it first); back at the bottom the view is
    // left. Nothing happens without a scroll-back.
    void Scroll(ScrollKey key);
    // The screen as it was before the view began.
    void Leave();

    // "-- line 120 of 4,031 --"
    static std::string Marker(std::size_t first_line, std::size_t lines);

private:
    static constexpr int kViewRows = kRows - 1;

    std::size_t Lines() const;  // scroll-back rows and the screen's first 24
    void Draw();

    Console& console_;
    bool active_ = false;
    std::size_t top_ = 0;  // line shown in row 1, from 0
    std::array<std::uint8_t, kRows * kColumns * 2> saved_{};
};

}  // namespace platform
