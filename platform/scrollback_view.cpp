/*
 * Shows a 24-row window over the history followed by the saved screen, by writing straight into
 * video memory. Scroll works out a new top line; the first move off the bottom saves the whole
 * page, and Draw then builds each view from the history and that copy. Reaching the bottom again
 * goes through Leave, which copies the page back.
 */
#include "platform/scrollback_view.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/keys.h"

namespace platform {

namespace {
constexpr std::size_t kRowBytes = kColumns * 2;
// The marker row: black on grey, the rest of the row cleared.
constexpr std::uint8_t kMarkerAttr = 0x70;
constexpr std::uint8_t kBlankAttr = 0x07;

// A comma goes in wherever a multiple of three digits is left: 4031 has three left at index 1,
// giving 4,031. The test on i keeps 120 from starting with one.
std::string WithThousands(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
}  // namespace

ScrollKey WaitScrollKey(const Key& key) {
    switch (key.ScanCode()) {
        case scan::kUp: return ScrollKey::LineUp;
        case scan::kDown: return ScrollKey::LineDown;
        case scan::kPgUp: return ScrollKey::PageUp;
        case scan::kPgDn: return ScrollKey::PageDown;
        case scan::kHome: return ScrollKey::First;
        case scan::kEnd: return ScrollKey::Last;
        default: return ScrollKey::None;
    }
}

std::string ScrollbackView::Marker(std::size_t first_line, std::size_t lines) {
    return "-- line " + WithThousands(first_line) + " of " + WithThousands(lines) + " --";
}

bool ScrollbackView::Available() const { return !console_.scrollback().empty(); }

std::size_t ScrollbackView::Lines() const { return console_.scrollback().size() + kViewRows; }

void ScrollbackView::Scroll(ScrollKey key) {
    if (key == ScrollKey::None || !Available()) return;
    // The top line at which the window holds no history, only the screen itself.
    const std::size_t bottom = Lines() - kViewRows;
    // After an earlier view top_ is stale, so a new one starts from the bottom.
    std::size_t top = active_ ? top_ : bottom;
    switch (key) {
        case ScrollKey::LineUp: top = top > 0 ? top - 1 : 0; break;
        case ScrollKey::LineDown: top = std::min(top + 1, bottom); break;
        // Compared before subtracting because top is unsigned: from 30 it goes to 6, from 10 to 0.
        case ScrollKey::PageUp: top = top > kViewRows ? top - kViewRows : 0; break;
        case ScrollKey::PageDown: top = std::min(top + kViewRows, bottom); break;
        case ScrollKey::First: top = 0; break;
        case ScrollKey::Last: top = bottom; break;
        case ScrollKey::None: break;
    }
    if (top == bottom) {
        Leave();
        return;
    }
    if (!active_) {
        // Only on entry: later the page holds the view's own rows, and saving those would lose the
        // real screen.
        std::memcpy(saved_.data(), console_.video().Segment(), saved_.size());
        active_ = true;
    }
    top_ = top;
    Draw();
}

void ScrollbackView::Draw() {
    std::uint8_t* page = console_.video().Segment();
    const Scrollback& history = console_.scrollback();
    for (int r = 0; r < kViewRows; ++r) {
        const std::size_t line = top_ + static_cast<std::size_t>(r);
        // With 100 history rows and top_ at 90, the first ten rows are history 90 to 99 and the
        // other fourteen are saved rows 0 to 13.
        const std::uint8_t* from =
            line < history.size() ? history.at(line).data() : saved_.data() + (line - history.size()) * kRowBytes;
        std::memcpy(page + static_cast<std::size_t>(r) * kRowBytes, from, kRowBytes);
    }
    const std::string marker = Marker(top_ + 1, Lines());
    std::uint8_t* row = page + static_cast<std::size_t>(kViewRows) * kRowBytes;
    for (int c = 0; c < kColumns; ++c) {
        const bool in_marker = static_cast<std::size_t>(c) < marker.size();
        row[c * 2] = in_marker ? static_cast<std::uint8_t>(marker[c]) : ' ';
        row[c * 2 + 1] = in_marker ? kMarkerAttr : kBlankAttr;
    }
    console_.Flush();
}

void ScrollbackView::Leave() {
    if (!active_) return;
    std::memcpy(console_.video().Segment(), saved_.data(), saved_.size());
    active_ = false;
    console_.Flush();
}

}  // namespace platform
