#pragma once
// What the console draws on and reads keys from: the real terminal, or a
// headless one for tests (keys from a script, the screen read back).
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct VideoMemory;

// A key as DOS delivers it: one byte (code page 437) for a character, NUL
// and the scan code for an extended key (Up 72, Down 80, Left 75, Right 77,
// Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83, F1-F10 59-68).
struct Key {
    std::string text;
    bool IsExtended() const { return text.size() == 2 && text[0] == '\0'; }
    int ScanCode() const { return IsExtended() ? static_cast<std::uint8_t>(text[1]) : 0; }
    // 1-10 for F1-F10, else 0.
    int FunctionNumber() const {
        int s = ScanCode();
        return (s >= 59 && s <= 68) ? s - 58 : 0;
    }
};

class Display {
public:
    virtual ~Display() = default;
    // Shows page 0 of the video memory and the cursor (1-based).
    virtual void Present(const VideoMemory& video, int cursor_row, int cursor_column) = 0;
    // Waits up to timeout_ms for a key; nothing when none came.
    virtual std::optional<Key> ReadKey(int timeout_ms) = 0;
    // The descriptors that become readable when ReadKey has something to
    // read (keys, a resize), so a caller waiting on descriptors of its own
    // can wait on these too and call ReadKey only when one is ready or a
    // key came last time (it may hold more). Nothing: call ReadKey anyway.
    virtual int InputFds(int (&fds)[2]) const {
        (void)fds;
        return 0;
    }
    virtual void Bell() = 0;
    // Whether the display shows colours (a monochrome one is video mode 7).
    virtual bool IsColour() const = 0;
};

}  // namespace platform
