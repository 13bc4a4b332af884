#include "platform/console.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/keys.h"
#include "platform/video_memory.h"

namespace platform {

namespace {

constexpr int kPageBytes = kRows * kColumns * 2;

}  // namespace

Console::Console(VideoMemory& video, Display& display) : video_(video), display_(display) {}

void Console::ClearScreen() {
    std::uint8_t* page = video_.Segment();
    for (int i = 0; i < kPageBytes; i += 2) {
        page[i] = ' ';
        page[i + 1] = attr_;
    }
    scrollback_.Clear();
    MoveCursor(1, 1);
}

void Console::MoveCursor(int row, int column) {
    row_ = std::clamp(row, 1, kRows);
    column_ = std::clamp(column, 1, kColumns);
    wrap_pending_ = false;
}

void Console::MoveCursor(int column) { MoveCursor(row_, column); }

void Console::SetColors(int foreground, int background) { attr_ = MakeAttr(foreground, background); }

void Console::ScrollUp() {
    std::uint8_t* page = video_.Segment();
    constexpr int kRowBytes = kColumns * 2;
    scrollback_.Push(page);
    std::memmove(page, page + kRowBytes, kPageBytes - kRowBytes);
    for (int i = kPageBytes - kRowBytes; i < kPageBytes; i += 2) {
        page[i] = ' ';
        page[i + 1] = attr_;
    }
    ++scrolls_;
}

void Console::NewLine() {
    column_ = 1;
    wrap_pending_ = false;
    if (row_ == kRows) {
        ScrollUp();
    } else {
        ++row_;
    }
}

void Console::WriteText(std::string_view cp437) {
    for (char ch : cp437) {
        if (wrap_pending_) NewLine();
        video_.Put(row_, column_, static_cast<std::uint8_t>(ch), attr_);
        if (column_ == kColumns) {
            wrap_pending_ = true;
        } else {
            ++column_;
        }
    }
}

void Console::WriteSpaces(int count) {
    if (count > 0) WriteText(std::string(static_cast<std::size_t>(count), ' '));
}

void Console::WriteLine(std::string_view cp437) {
    WriteText(cp437);
    NewLine();
}

void Console::Flush() { display_.Present(video_, row_, column_); }

std::string Console::PollKey() {
    if (!pending_keys_.empty()) {
        std::string key(1, pending_keys_.front());
        pending_keys_.erase(0, 1);
        return key;
    }
    Flush();
    std::optional<Key> key;
    if (!typed_ahead_.empty()) {
        key = std::move(typed_ahead_.front());
        typed_ahead_.pop_front();
    } else {
        key = display_.ReadKey(kPollWait_ms);
    }
    if (!key) return "";
    int n = key->FunctionNumber();
    if (n == 0 || !key_text_set_[n - 1]) return key->text;
    // An assigned text is delivered as if typed, one character a poll; an
    // empty one silences the key.
    const std::string& text = key_texts_[n - 1];
    if (text.empty()) return "";
    pending_keys_ = text.substr(1);
    return text.substr(0, 1);
}

void Console::KeepTypedKeys(std::deque<Key> keys) {
    typed_ahead_ = std::move(keys);
    while (typed_ahead_.size() > kTypeAheadKeys) typed_ahead_.pop_back();
}

std::deque<Key> Console::TakeTypedKeys() { return std::exchange(typed_ahead_, {}); }

void Console::SetKeyText(int function_key, std::string text) {
    if (function_key < 1 || function_key > 10) return;
    key_texts_[function_key - 1] = std::move(text);
    key_text_set_[function_key - 1] = true;
}

// All 25 rows always belong to the program; there is no label line to hide.
void Console::HideKeyLine() {}

void Console::Beep() { display_.Bell(); }

std::string Console::TypeLine(std::size_t max_length) {
    max_length = std::min(max_length, kMaxLineLength);
    if (wrap_pending_) NewLine();
    int start_row = row_;
    const int start_column = column_;
    std::string line;
    std::size_t pos = 0;
    std::size_t shown = 0;  // cells of the line on screen, blanks included
    bool insert = false;

    auto cell_of = [&](std::size_t index) {
        int linear = start_column - 1 + static_cast<int>(index);
        return std::pair<int, int>{start_row + linear / kColumns, linear % kColumns + 1};
    };
    // The line grows down the screen; past row 25 the screen scrolls under it.
    auto keep_on_screen = [&](std::size_t index) {
        while (cell_of(index).first > kRows) {
            ScrollUp();
            --start_row;
        }
    };
    auto redraw_from = [&](std::size_t from) {
        keep_on_screen(std::max(line.size(), pos));
        for (std::size_t i = from; i < std::max(line.size(), shown); ++i) {
            auto [r, c] = cell_of(i);
            char ch = i < line.size() ? line[i] : ' ';
            if (ch == kTab) ch = ' ';
            video_.Put(r, c, static_cast<std::uint8_t>(ch), attr_);
        }
        shown = line.size();
        std::tie(row_, column_) = cell_of(pos);
        wrap_pending_ = false;
    };

    for (;;) {
        std::string key = PollKey();
        if (key.empty()) continue;
        std::size_t from = pos;
        if (key.size() == 2 && key[0] == '\0') {
            switch (static_cast<std::uint8_t>(key[1])) {
                case scan::kLeft:
                    if (pos > 0) --pos;
                    break;
                case scan::kRight:
                    if (pos < line.size()) ++pos;
                    break;
                case scan::kHome: pos = 0; break;
                case scan::kEnd: pos = line.size(); break;
                case scan::kIns: insert = !insert; break;
                case scan::kDel:
                    if (pos < line.size()) line.erase(pos, 1);
                    break;
                default: break;
            }
        } else {
            char ch = key[0];
            auto byte = static_cast<std::uint8_t>(ch);
            if (ch == kEnter) break;
            if (ch == kBackspace) {
                if (pos > 0) line.erase(--pos, 1);
                from = pos;
            } else if (ch == kEscape) {
                line.clear();
                pos = 0;
                from = 0;
            } else if (byte >= 32 || ch == kTab) {
                if (insert || pos == line.size()) {
                    if (line.size() >= max_length) {
                        Beep();
                        continue;
                    }
                    line.insert(pos, 1, ch);
                } else {
                    line[pos] = ch;
                }
                ++pos;
            } else {
                continue;
            }
        }
        redraw_from(from);
    }

    row_ = cell_of(line.empty() ? 0 : line.size() - 1).first;
    NewLine();
    return line;
}

std::string Console::EnterLine(std::size_t max_length) {
    // A prompt's entry sits among fixed texts (a field on the main screen),
    // and typing each retry on the row below, as a DOS console does, walks
    // down over the frames and at last scrolls the whole layout away. So a
    // refused line is taken off the screen again, "Redo from start" shows
    // on the row following it, from the column the typing began in, and the
    // line is typed again in the same place; once a line is taken, the
    // message goes too. Typing that scrolled the screen (at its bottom) has
    // nothing to keep in place: there the retry follows on the next rows.
    static constexpr std::string_view kRedo = "Redo from start";
    if (wrap_pending_) NewLine();
    const int start_row = row_;
    const int start_column = column_;
    const std::vector<std::uint8_t> before(video_.Segment(), video_.Segment() + kPageBytes);
    bool in_place = true;
    int message_row = 0;
    int message_column = 0;
    for (;;) {
        const long scrolls = scrolls_;
        const std::string typed = TypeLine(max_length);
        if (scrolls_ != scrolls) in_place = false;
        std::optional<std::string> value = ParseEnteredLine(typed);
        if (value) {
            if (in_place && message_row != 0) {
                // The message's cells get back what they held, except those
                // the line taken now covers.
                const int line_start = (start_row - 1) * kColumns + start_column - 1;
                const int line_end = line_start + static_cast<int>(typed.size());
                for (int i = 0; i < static_cast<int>(kRedo.size()); ++i) {
                    const int cell = (message_row - 1) * kColumns + message_column - 1 + i;
                    if (cell >= line_start && cell < line_end) continue;
                    video_.Segment()[cell * 2] = before[static_cast<std::size_t>(cell) * 2];
                    video_.Segment()[cell * 2 + 1] = before[static_cast<std::size_t>(cell) * 2 + 1];
                }
            }
            return *value;
        }
        if (!in_place) {
            WriteLine(kRedo);
            continue;
        }
        message_row = row_;  // the row after the refused line
        message_column = std::min(start_column, kColumns - static_cast<int>(kRedo.size()) + 1);
        std::copy(before.begin(), before.end(), video_.Segment());
        MoveCursor(message_row, message_column);
        WriteText(kRedo);
        MoveCursor(start_row, start_column);
    }
}

std::optional<std::string> ParseEnteredLine(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string();
    line.remove_prefix(first);
    line = line.substr(0, line.find_last_not_of(' ') + 1);
    if (line.front() == '"') {
        std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) return std::string(line.substr(1));
        if (close + 1 != line.size()) return std::nullopt;
        return std::string(line.substr(1, close - 1));
    }
    if (line.find(',') != std::string_view::npos) return std::nullopt;
    return std::string(line);
}

}  // namespace platform
