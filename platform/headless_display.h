#pragma once
// A display without a terminal, for tests: keys come from a script, the
// screen is read back as text (Unicode) and as an attribute grid.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/video_memory.h"

namespace platform {

// Thrown out of ReadKey by a display told to stop when its script is used
// up, so a test can end a program that would wait for keys forever.
class ScriptEnded final : public std::exception {
public:
    const char* what() const noexcept override { return "the key script is used up"; }
};

class HeadlessDisplay final : public Display {
public:
    explicit HeadlessDisplay(bool colour = true) : colour_(colour) {}

    void Present(const VideoMemory& video, int cursor_row, int cursor_column) override;
    std::optional<Key> ReadKey(int timeout_ms) override;
    void Bell() override { ++bells_; }
    bool IsColour() const override { return colour_; }

    // The script.
    void QueueKey(Key key) { script_.push_back(std::move(key)); }
    // Every byte (code page 437) one key; "\r" is Enter.
    void QueueText(std::string_view cp437);
    // Blank-separated key names (see KeyByName), e.g. "Tab F3 Enter";
    // throws std::invalid_argument on a name it does not know.
    void QueueNames(std::string_view names);
    std::size_t KeysLeft() const { return script_.size(); }

    // Called each time ReadKey finds the script empty, before it returns
    // nothing; it may throw to stop the program.
    void OnScriptEmpty(std::function<void()> callback) { on_empty_ = std::move(callback); }
    // Shorthand: throw ScriptEnded once the script is used up.
    void ThrowWhenScriptEnds();
    int empty_polls() const { return empty_polls_; }

    int bells() const { return bells_; }
    int presents() const { return presents_; }
    // The screen as last presented.
    const std::vector<std::uint8_t>& shown() const { return shown_; }
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }
    std::string Text() const;
    std::string Attributes() const;

private:
    bool colour_;
    std::deque<Key> script_;
    std::function<void()> on_empty_;
    int empty_polls_ = 0;
    int bells_ = 0;
    int presents_ = 0;
    std::vector<std::uint8_t> shown_ = std::vector<std::uint8_t>(kRows * kColumns * 2, 0);
    int cursor_row_ = 1;
    int cursor_column_ = 1;
};

// Page 0 of the active segment as 25 lines of 80 characters in UTF-8
// (CP437 through the one table; NUL shows as a blank), each ending in '\n'.
std::string ScreenText(const VideoMemory& video);
// The attributes of the same cells: 25 lines of 80 cells, two hex digits
// (upper case) per cell, each line ending in '\n'.
std::string ScreenAttributes(const VideoMemory& video);
// The same from a copy of page 0 (kRows * kColumns cells of char, attr).
std::string CellsText(const std::uint8_t* cells);
std::string CellsAttributes(const std::uint8_t* cells);

// Compares `actual` with the golden file at `path`. Gives "" when they are
// equal, otherwise a readable line-by-line diff. With ZK_REGENERATE_GOLDENS=1
// in the environment the file is (re)written from `actual` and "" given.
std::string CompareWithGolden(const std::string& path, const std::string& actual);

}  // namespace platform
