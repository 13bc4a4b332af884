#pragma once
// The DOS console over the video memory: cursor, current colours, and the
// writes of a DOS console. A text runs on into the next row past column 80;
// a line end on row 25 scrolls the whole screen up one row; nothing else
// scrolls. Text is code page 437. Rows and columns count from 1.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/display.h"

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
    // One line typed at the cursor (see the rules in console.cpp).
    std::string EnterLine();

    int row() const { return row_; }
    int column() const { return column_; }
    std::uint8_t attr() const { return attr_; }
    void SetCursor(int row, int column) { row_ = row; column_ = column; }
    VideoMemory& video() { return video_; }
    Display& display() { return display_; }
    // Sends the screen to the display now.
    void Flush();

private:
    VideoMemory& video_;
    Display& display_;
    int row_ = 1;
    int column_ = 1;
    std::uint8_t attr_ = 0x07;
    std::array<std::string, 10> key_texts_{};
    std::array<bool, 10> key_text_set_{};
};

}  // namespace platform
