#pragma once
// The key decoder: raw bytes from a terminal in, DOS keys out. A pure
// object: time is passed in, so a test drives it from tables of bytes.
//
// Knows xterm/VTE/tmux (ESC O P..S, ESC [ 15~ 17~..21~, ESC [ A..D, H, F,
// ESC O A..D, H, F, ESC [ 1~..6~), rxvt/PuTTY (ESC [ 11~..15~, 7~, 8~), the
// Linux console (ESC [ [ A..E), plus any sequences taken from terminfo.
// Shift, Ctrl and Alt with a function key or a key of the gray block
// (ESC [ 1 ; 5 D, rxvt's ESC [ 11 ^, ESC O d) give the PC's own codes for
// them (Ctrl+Left 115, Shift+F1 84, ...); ESC and a character in one read
// is Alt with that key (Alt+X: NUL and 45). UTF-8 becomes code page 437 ('?' where
// it has no form), DEL and ^H are Backspace (8), CR and LF are Enter (13).
// A lone ESC is ESC once the ESC timeout has passed with nothing after it;
// ESC ESC is an ESC at once.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display.h"

namespace platform {

class KeyDecoder {
public:
    using Sequences = std::vector<std::pair<std::string, Key>>;

    // `extra` sequences (e.g. terminfo's) are tried before the built-in
    // ones; only those beginning with ESC are used.
    // `eight_bit`: the code page 437 byte of each byte 80h-FFh of a
    // terminal whose character set has one byte a character; without it
    // those bytes are read as UTF-8.
    explicit KeyDecoder(int esc_timeout_ms = 25, Sequences extra = {},
                        std::optional<std::array<std::uint8_t, 128>> eight_bit = std::nullopt);

    // Bytes as they came, at time now_ms (any monotonic clock).
    void Feed(std::string_view bytes, std::int64_t now_ms);
    // The next complete key, if any. An unfinished sequence is held until
    // the ESC timeout after the last byte fed, then given up: its ESC
    // becomes a key and the bytes after it are read again as keys.
    std::optional<Key> Next(std::int64_t now_ms);
    // How long until Next could give up a held sequence, or nothing when
    // none is held (how long a caller may wait for more bytes).
    std::optional<int> WaitBound_ms(std::int64_t now_ms) const;
    bool HasPending() const { return !buffer_.empty(); }

private:
    enum class Match { kKey, kDropped, kNeedMore, kNone };
    // `complete`: no more bytes will come for this key.
    Match MatchEscape(std::string_view bytes, bool complete, Key& key, std::size_t& length) const;
    Match MatchUtf8(Key& key, std::size_t& length) const;
    // Whether the byte at `index` of the buffer came in a read of its own,
    // later than the one before it by more than a moment.
    bool FedApart(std::size_t index) const;
    void Consume(std::size_t length);

    int esc_timeout_ms_;
    Sequences extra_;
    std::optional<std::array<std::uint8_t, 128>> eight_bit_;
    std::string buffer_;
    std::uint64_t consumed_ = 0;             // bytes taken from the buffer so far
    std::deque<std::uint64_t> feed_starts_;  // where later reads began, counted as consumed_
    std::int64_t last_feed_ms_ = 0;
};

// ESCDELAY from the environment when it holds a number of milliseconds
// (0-1000), otherwise 25.
int EscapeDelayFromEnvironment();

}  // namespace platform
