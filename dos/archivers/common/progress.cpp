#include "dos/archivers/common/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zkarc {
namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(100);
constexpr auto kBetweenDraws = std::chrono::milliseconds(100);
// " 100%": the counter's width, so each draw covers the one before.
constexpr std::size_t kWidth = 5;

// Columns, not bytes: a UTF-8 name takes fewer columns than bytes.
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (const unsigned char c : text) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

int TerminalColumns(std::FILE* to) {
    struct winsize size {};
    if (::ioctl(::fileno(to), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

bool StdoutIsTerminal() {
    static const bool terminal = ::isatty(1) == 1;
    return terminal;
}

MemberProgress::MemberProgress(std::uint64_t total, Place place, std::string text, Output output)
    : total_(total), place_(place), text_(std::move(text)), text_columns_(Columns(text_)), output_(output) {
    next_ = output_.now() + kFirstDraw;
    // A line that would wrap cannot be drawn over: \r and \b stay on the
    // last row. Such a member goes without a counter.
    if (output_.shown) {
        const int columns = output_.columns > 0 ? output_.columns : TerminalColumns(output_.to);
        if (text_columns_ + kWidth >= static_cast<std::size_t>(columns)) output_.shown = false;
    }
}

void MemberProgress::Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), output_.to);
    std::fflush(output_.to);
}

void MemberProgress::Update(std::uint64_t done) {
    if (total_ == 0 || !output_.shown) return;
    const Clock::time_point now = output_.now();
    if (now < next_) return;
    next_ = now + kBetweenDraws;
    const int percent =
        done >= total_ ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_));
    if (drawn_ && percent == last_percent_) return;
    std::fflush(stdout);  // what the line holds so far comes first
    std::string text;
    if (place_ == Place::OwnLine) {
        text = "\r" + text_;
    } else if (drawn_) {
        text.assign(kWidth, '\b');
    }
    char counter[16];
    std::snprintf(counter, sizeof counter, " %3d%%", percent);
    text += counter;
    Write(text);
    drawn_ = true;
    last_percent_ = percent;
}

void MemberProgress::Clear() {
    if (!drawn_) return;
    drawn_ = false;
    std::string text;
    if (place_ == Place::OwnLine) {
        text = "\r" + std::string(text_columns_ + kWidth, ' ') + "\r";
    } else {
        text = std::string(kWidth, '\b') + std::string(kWidth, ' ') + std::string(kWidth, '\b');
    }
    Write(text);
}

}  // namespace zkarc
