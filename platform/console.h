#pragma once
// The DOS console over the video memory: cursor, current colours, and the
// writes of a DOS console. A text runs on into the next row past column 80;
// a line end on row 25 scrolls the whole screen up one row; nothing else
// scrolls. Text is code page 437. Rows and columns count from 1.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/display.h"
#include "platform/scrollback.h"

namespace platform {

struct VideoMemory;

class Console {
public:
    Console(VideoMemory& video, Display& display);

    void ClearScreen();
    void MoveCursor(int row, int column);
    void MoveCursor(int column);  // keeps the row
    void SetColors(int foreground, int background);
    void WriteText(std::string_view cp437);
    void WriteSpaces(int count);
    void WriteLine(std::string_view cp437 = {});

    // Never waits long: flushes the screen, waits a few milliseconds for a
    // key and gives "" when none came. A function key with an assigned text
    // gives that text.
    std::string PollKey();
    void SetKeyText(int function_key, std::string text);
    void HideKeyLine();
    void Beep();
    // One line typed at the cursor, echoed in the current colours, ended by
    // Enter; then the cursor is at column 1 of the next row. Editing:
    // Backspace, Left, Right, Home, End, Del, Ins (insert/overwrite; starts
    // in overwrite), ESC clears the line; at most `max_length` characters
    // (kMaxLineLength at most): a field on the screen passes its own width,
    // so a paste cannot run past it into the frame.
    // The value is ParseEnteredLine's. A refused line is taken off the
    // screen, "Redo from start" is shown on the row following it (from the
    // column the typing began in) and the line is typed again in its place;
    // the message goes once a line is taken. Where the typing scrolled the
    // screen, the message and the retry follow on the next rows instead.
    std::string EnterLine(std::size_t max_length = kMaxLineLength);
    static constexpr std::size_t kMaxLineLength = 255;
    // A key, a resize or an ESC's timeout ends the wait at once, so the
    // length only sets how often an idle program wakes for nothing.
    static constexpr int kPollWait_ms = 250;

    int row() const { return row_; }
    // 1-80. After a write into column 80 the cursor stays there with the
    // wrap pending: the next character goes to column 1 of the next row (a
    // line end on row 25 scrolls), and a line end moves just one row.
    int column() const { return column_; }
    bool wrap_pending() const { return wrap_pending_; }
    std::uint8_t attr() const { return attr_; }
    void SetCursor(int row, int column) { MoveCursor(row, column); }
    VideoMemory& video() { return video_; }
    Display& display() { return display_; }
    // The rows scrolled off since the screen was last cleared: by the
    // console's own line ends on row 25 and by the commands it ran.
    Scrollback& scrollback() { return scrollback_; }
    // Sends the screen to the display now.
    void Flush();

    // The keyboard buffer: keys typed while a command ran that read none,
    // given by PollKey before anything new, in order. At most
    // kTypeAheadKeys, as the PC's BIOS kept; a key past that beeps and is
    // lost, as it did there.
    static constexpr std::size_t kTypeAheadKeys = 15;
    void KeepTypedKeys(std::deque<Key> keys);
    // Takes the buffer away (a command that runs next reads it first).
    std::deque<Key> TakeTypedKeys();

private:
    void NewLine();
    void ScrollUp();
    std::string TypeLine(std::size_t max_length);

    VideoMemory& video_;
    Display& display_;
    int row_ = 1;
    int column_ = 1;
    std::uint8_t attr_ = 0x07;
    std::array<std::string, 10> key_texts_{};
    std::array<bool, 10> key_text_set_{};
    bool wrap_pending_ = false;
    std::string pending_keys_;  // the rest of a function key's text
    std::deque<Key> typed_ahead_;
    long scrolls_ = 0;  // screen scrolls so far, so EnterLine sees its own
    Scrollback scrollback_;
};

// The value of a typed line: leading blanks and tabs and trailing blanks
// dropped; a line beginning with a double quote gives the text up to the
// next one (or to the end when none follows). Nothing when the line must be
// typed again: a comma outside quotes, or anything after a closing quote.
std::optional<std::string> ParseEnteredLine(std::string_view line);

}  // namespace platform
