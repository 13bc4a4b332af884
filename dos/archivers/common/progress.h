#pragma once
// A per-cent counter for the member being read or written, so a member of
// gigabytes does not look like a hang. Only when standard output is a
// terminal; drawn first a tenth of a second into the member and then at
// most ten times a second; wiped before the member's own words follow, so
// the screen ends as it would without it and a pipe never sees a byte of
// it. Used from the thread that writes standard output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zkarc {

// Standard output is a terminal (asked once).
bool StdoutIsTerminal();

// Where and when a counter draws: on standard output when it is a terminal.
struct ProgressOutput {
    std::FILE* to = stdout;
    bool shown = StdoutIsTerminal();
    std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
    int columns = 0;  // the terminal's width; 0: ask it
};

class MemberProgress {
public:
    using Clock = std::chrono::steady_clock;
    using Output = ProgressOutput;

    enum class Place {
        AfterLine,  // `text` is what the current line holds already (printed
                    // without its line end); the counter follows it
        OwnLine,    // `text` is drawn with the counter on a line of its own
                    // and wiped with it
    };

    MemberProgress(std::uint64_t total, Place place, std::string text, Output output = {});
    ~MemberProgress() { Clear(); }
    MemberProgress(const MemberProgress&) = delete;
    MemberProgress& operator=(const MemberProgress&) = delete;

    // `done` of the total bytes are through; draws when due.
    void Update(std::uint64_t done);
    // Wipes what was drawn.
    void Clear();

private:
    void Write(const std::string& text);

    std::uint64_t total_;
    Place place_;
    std::string text_;
    std::size_t text_columns_;
    Output output_;
    Clock::time_point next_;
    bool drawn_ = false;
    int last_percent_ = -1;
};

}  // namespace zkarc
