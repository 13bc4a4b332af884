#pragma once
// The real screen: the controlling terminal (/dev/tty) in raw mode and the
// alternate screen, drawn by our own ANSI renderer, keys through the
// KeyDecoder. The 80x25 screen sits at the top left; a smaller terminal
// shows one line asking for the size until it is large enough.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/display.h"
#include "platform/glyphs.h"
#include "platform/keyboard.h"
#include "platform/video_memory.h"

namespace platform {

// What the renderer knows of a terminal.
struct TerminalFacts {
    bool colour = true;                    // false: a monochrome adapter's look
    bool bright_colours = true;            // 16 colours or more: bright as 90-97, else bold
    std::shared_ptr<const Glyphs> glyphs;  // nothing: UTF-8
};

// TERM, COLORTERM, NO_COLOR and terminfo's colour count: fewer than 8
// colours, TERM unset or "dumb", or NO_COLOR set (to anything) is mono.
// The glyphs from the locale's character set and terminfo's line drawing.
TerminalFacts TerminalFactsFromEnvironment();

// The SGR sequence (ESC [ ... m) that shows a DOS attribute. Colour: red and
// blue bits swapped, bright foregrounds as 90-97 (or bold), bit 7 as blink.
// Mono, as an MDA shows it: 0 on 7 reverse, 1 on 0 underlined, 0 on 0
// invisible, bit 3 intensity, bit 7 blink; every other pair normal.
std::string AttributeSgr(std::uint8_t attr, const TerminalFacts& facts);

// Keeps the cells last sent; Update gives the bytes that bring the terminal
// from them to `cells` (page 0: kRows * kColumns pairs of char, attr), only
// what changed, then places the cursor.
class Renderer {
public:
    explicit Renderer(TerminalFacts facts) : facts_(facts) {}
    std::string Update(const std::uint8_t* cells, int cursor_row, int cursor_column);
    // The terminal's contents are unknown: the next Update clears and sends all.
    void Invalidate() { valid_ = false; }
    const TerminalFacts& facts() const { return facts_; }

private:
    TerminalFacts facts_;
    bool valid_ = false;
    std::array<std::uint8_t, kRows * kColumns * 2> sent_{};
    int cursor_row_ = 0;
    int cursor_column_ = 0;
};

// Key strings from terminfo for TERM (kf1..kf10, the arrows, khome, kend,
// kpp, knp, kich1, kdch1); empty when TERM is unset or unknown.
KeyDecoder::Sequences TerminfoKeys();

class Terminal final : public Display {
public:
    // Opens /dev/tty, enters raw mode and the alternate screen, and pushes
    // the step that undoes both. Throws std::runtime_error without a terminal.
    // One at a time.
    Terminal();
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void Present(const VideoMemory& video, int cursor_row, int cursor_column) override;
    // Waits with poll(2), so waiting costs no CPU; a resize redraws, and so
    // does Ctrl-L, which is not given as a key. While the terminal is too
    // small for the screen, keys are read and dropped.
    std::optional<Key> ReadKey(int timeout_ms) override;
    int InputFds(int (&fds)[2]) const override;
    void Bell() override;
    bool IsColour() const override { return renderer_.facts().colour; }

    // Hands the terminal to a child: normal screen, the modes found at start.
    void Suspend();
    // Takes it back: raw mode, alternate screen, everything redrawn.
    void Resume();

private:
    void Draw();
    void WriteAll(const std::string& bytes);
    void CheckSize();
    // The next decoded key that is the program's: Ctrl-L redraws instead,
    // and keys typed while the size notice shows are dropped.
    std::optional<Key> NextKey(std::int64_t now);

    int fd_ = -1;
    Renderer renderer_;
    KeyDecoder decoder_;
    std::array<std::uint8_t, kRows * kColumns * 2> shown_{};
    int cursor_row_ = 1;
    int cursor_column_ = 1;
    bool presented_ = false;
    bool too_small_ = false;
    bool suspended_ = false;
    bool gone_ = false;  // the terminal hung up
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace platform
