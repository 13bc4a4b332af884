#pragma once
// Line editing for the interactive prompt: a pure key decoder fed the bytes
// an xterm sends, a pure editor with a history, and the rendering of one
// line. The terminal side (raw mode, waiting for bytes) is in tty_input.h.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace command {

enum class KeyKind {
    Char,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    Up,
    Down,
    Escape,
    Interrupt,
    EndOfInput,
    Ignore,
    RepeatLast,  // F3: the rest of the last line, as DOS's template key
};

struct Key {
    KeyKind kind = KeyKind::Ignore;
    char32_t ch = 0;  // for Char
};

struct Decoded {
    bool complete = false;  // false: the bytes are the start of a longer key
    Key key;
    std::size_t consumed = 0;
};

// Decodes the first key of `bytes`. `more_may_follow` false means no more
// bytes came within the escape delay, so a lone ESC is the ESC key and a
// cut-off sequence is dropped.
Decoded DecodeKey(std::string_view bytes, bool more_may_follow);

class LineEditor {
public:
    enum class Outcome { Editing, Done, Cancelled, EndOfInput };

    explicit LineEditor(std::vector<std::u32string>& history) : history_(history) { Reset(); }

    Outcome Apply(const Key& key);
    void Reset();

    const std::u32string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    std::string Utf8Text() const;

private:
    void Recall(std::size_t index);
    std::vector<std::u32string>& history_;
    std::u32string text_;
    std::size_t cursor_ = 0;
    std::size_t history_index_ = 0;  // == history_.size(): the line being typed
    std::u32string draft_;           // the line being typed while browsing
};

// The bytes that redraw the prompt and line in place on a terminal `width`
// columns wide, scrolling the line sideways when it does not fit, and leave
// the cursor on `cursor`. The last column is never written, so the terminal
// never enters its pending-wrap state.
std::string RenderLine(std::string_view prompt, const std::u32string& text, std::size_t cursor, int width);

std::u32string Utf8ToU32(std::string_view text);
std::string U32ToUtf8(std::u32string_view text);

}  // namespace command
