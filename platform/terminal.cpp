#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/keys.h"
#include "platform/restore.h"

// terminfo; its header defines macros named like common words, so it comes last.
#include <term.h>
#undef lines
#undef columns

namespace platform {

namespace {

// Everything the restore step touches lives here, set before the step is
// pushed, so that it runs safely from a signal handler.
int g_tty = -1;
struct termios g_saved_modes;
bool g_have_saved_modes = false;
int g_winch_pipe[2] = {-1, -1};
// The program's own modes, and whether the terminal is in them now (with the
// alternate screen). A stop signal leaves them; the continue takes them
// again only when the program had them.
struct termios g_program_modes;
volatile sig_atomic_t g_in_program_modes = 0;
volatile sig_atomic_t g_want_program_modes = 0;

// Alternate screen, no autowrap (the cell at row 25, column 80 must not
// scroll), cursor shown.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void WriteRaw(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void LeaveTerminal() noexcept {
    if (g_tty < 0) return;
    g_in_program_modes = 0;
    WriteRaw(g_tty, kLeaveScreen);
    if (g_have_saved_modes) tcsetattr(g_tty, TCSADRAIN, &g_saved_modes);
}

// Wakes the key loop, which then looks at the size again and redraws all.
void RequestRedraw() noexcept {
    if (g_winch_pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(g_winch_pipe[1], &byte, 1);
    }
}

void OnWindowChange(int) {
    int saved_errno = errno;
    RequestRedraw();
    errno = saved_errno;
}

// Back from a stop: the modes and the alternate screen again, but only in
// the foreground; a program continued in the background stays out of the
// terminal and is stopped again by its first read (SIGTTIN), until `fg`.
void TakeTerminalAgain() noexcept {
    if (g_tty < 0 || !g_want_program_modes || g_in_program_modes) return;
    if (tcgetpgrp(g_tty) != getpgrp()) return;
    tcsetattr(g_tty, TCSADRAIN, &g_program_modes);
    WriteRaw(g_tty, kEnterScreen);
    g_in_program_modes = 1;
    RequestRedraw();
}

void OnContinue(int) {
    int saved_errno = errno;
    TakeTerminalAgain();
    // What the shell wrote while we were away is over our screen.
    RequestRedraw();
    errno = saved_errno;
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void OnStop(int signal_number);

void InstallJobControl() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnStop;
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
    action.sa_handler = OnContinue;
    sigaction(SIGCONT, &action, nullptr);
}

// Ctrl-Z is a key in raw mode; a stop signal from outside (kill -TSTP, a
// read or a mode change from the background) gives the user's terminal
// back first, as it was, and then stops for real.
void OnStop(int signal_number) {
    int saved_errno = errno;
    if (g_in_program_modes) LeaveTerminal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(signal_number, &stop, &ours);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);  // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &unblock, nullptr);
    sigaction(signal_number, &ours, nullptr);
    TakeTerminalAgain();
    errno = saved_errno;
}

// A stop in the middle of a write would leave half an escape sequence on
// the user's screen; the stop waits for the write to end.
class StopsHeld {
public:
    StopsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : kStopSignals) sigaddset(&held, s);
        sigaddset(&held, SIGCONT);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~StopsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t before_;
};

std::int64_t NowMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void MoveTo(std::string& out, int row, int column) {
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, column);
    out += 'H';
}

// Loads TERM's terminfo entry once; false when there is none.
bool LoadTerminfo() {
    static const bool loaded = [] {
        const char* term = std::getenv("TERM");
        if (term == nullptr || *term == '\0') return false;
        int error = 0;
        return setupterm(term, -1, &error) == 0;  // OK
    }();
    return loaded;
}

}  // namespace

TerminalFacts TerminalFactsFromEnvironment() {
    TerminalFacts facts;
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");
    const char* colorterm = std::getenv("COLORTERM");
    std::string_view term_name = term ? term : "";
    int colours = 8;
    if (LoadTerminfo()) {
        colours = tigetnum(const_cast<char*>("colors"));
    } else if (term_name.find("256color") != std::string_view::npos) {
        colours = 256;
    }
    if (colorterm != nullptr && *colorterm != '\0' && colours >= 8) colours = 256;
    if (term_name.empty() || term_name == "dumb") colours = 0;
    facts.colour = colours >= 8 && no_color == nullptr;
    facts.bright_colours = colours >= 16;
    const std::string codeset = LocaleCodeset();
    if (!IsUtf8Codeset(codeset)) {
        const auto capability = [](const char* name) -> std::string {
            if (!LoadTerminfo()) return {};
            char* value = tigetstr(const_cast<char*>(name));
            return value == nullptr || value == reinterpret_cast<char*>(-1) ? "" : value;
        };
        facts.glyphs = GlyphsFor(codeset, capability("acsc"), capability("smacs"), capability("rmacs"));
    }
    return facts;
}

std::string AttributeSgr(std::uint8_t attr, const TerminalFacts& facts) {
    const int foreground = attr & 0x0F;
    const int background = (attr >> 4) & 0x07;
    const bool blink = (attr & 0x80) != 0;
    std::string sgr = "\x1b[0";
    if (facts.colour) {
        const int fg = SwapRedBlue(foreground & 0x07);
        if (foreground >= 8 && facts.bright_colours) {
            sgr += ";" + std::to_string(90 + fg);
        } else {
            if (foreground >= 8) sgr += ";1";
            sgr += ";" + std::to_string(30 + fg);
        }
        sgr += ";" + std::to_string(40 + SwapRedBlue(background));
    } else {
        const int fg = foreground & 0x07;
        if (fg == 0 && background == 0) {
            sgr += ";8";  // invisible, as on the MDA
        } else if (fg == 0 && background == 7) {
            sgr += ";7";
        } else if (fg == 1 && background == 0) {
            sgr += ";4";
        }
        if (foreground & 0x08) sgr += ";1";
    }
    if (blink) sgr += ";5";
    sgr += 'm';
    return sgr;
}

std::string Renderer::Update(const std::uint8_t* cells, int cursor_row, int cursor_column) {
    const Glyphs& glyphs = facts_.glyphs ? *facts_.glyphs : Utf8Glyphs();
    std::string out;
    const bool full = !valid_;
    if (full) out += "\x1b[0m\x1b[2J";
    int at_row = 0, at_column = 0;  // where the terminal's cursor is, 0 unknown
    int pen = -1;
    bool line_drawing = false;  // the terminal's line-drawing set is on
    const auto append_glyph = [&](std::string& to, std::uint8_t ch, bool& drawing) {
        if (glyphs.line_drawing[ch] != drawing) {
            drawing = glyphs.line_drawing[ch];
            to += drawing ? glyphs.enter_line_drawing : glyphs.leave_line_drawing;
        }
        to += glyphs.bytes[ch];
    };
    // A scrolled pane changes most cells of a row but not all (the blank
    // before an extension, a shared letter): stepping over a short run of
    // unchanged cells costs more than sending them again.
    const auto skip_forward = [&](int row, int column) {
        std::string cells_again;
        bool drawing_again = line_drawing;
        for (int c = at_column; c < column; ++c) {
            const std::size_t i = ((row - 1) * kColumns + (c - 1)) * 2;
            if (cells[i + 1] != pen) {
                cells_again.clear();
                break;
            }
            append_glyph(cells_again, cells[i], drawing_again);
        }
        std::string forward = "\x1b[" + std::to_string(column - at_column) + "C";
        if (!cells_again.empty() && cells_again.size() <= forward.size()) {
            out += cells_again;
            line_drawing = drawing_again;
        } else {
            out += forward;
        }
    };
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const std::size_t i = ((row - 1) * kColumns + (column - 1)) * 2;
            if (!full && cells[i] == sent_[i] && cells[i + 1] == sent_[i + 1]) continue;
            if (at_row == row && at_column != 0 && at_column < column) {
                skip_forward(row, column);
            } else if (at_row != row || at_column != column) {
                MoveTo(out, row, column);
            }
            if (pen != cells[i + 1]) {
                out += AttributeSgr(cells[i + 1], facts_);
                pen = cells[i + 1];
            }
            append_glyph(out, cells[i], line_drawing);
            sent_[i] = cells[i];
            sent_[i + 1] = cells[i + 1];
            at_row = row;
            at_column = column == kColumns ? 0 : column + 1;
        }
    }
    // Whatever writes to the terminal next finds its own character set.
    if (line_drawing) out += glyphs.leave_line_drawing;
    if (!out.empty() || full || cursor_row != cursor_row_ || cursor_column != cursor_column_) {
        std::string placed = "\x1b[?25l" + out;
        MoveTo(placed, cursor_row, cursor_column);
        placed += "\x1b[?25h";
        out = std::move(placed);
    }
    valid_ = true;
    cursor_row_ = cursor_row;
    cursor_column_ = cursor_column;
    return out;
}

KeyDecoder::Sequences TerminfoKeys() {
    KeyDecoder::Sequences keys;
    if (!LoadTerminfo()) return keys;
    struct Capability {
        const char* name;
        Key key;
    };
    const Capability capabilities[] = {
        {"kf1", FunctionKey(1)},
        {"kf2", FunctionKey(2)},
        {"kf3", FunctionKey(3)},
        {"kf4", FunctionKey(4)},
        {"kf5", FunctionKey(5)},
        {"kf6", FunctionKey(6)},
        {"kf7", FunctionKey(7)},
        {"kf8", FunctionKey(8)},
        {"kf9", FunctionKey(9)},
        {"kf10", FunctionKey(10)},
        {"kcuu1", ExtendedKey(scan::kUp)},
        {"kcud1", ExtendedKey(scan::kDown)},
        {"kcub1", ExtendedKey(scan::kLeft)},
        {"kcuf1", ExtendedKey(scan::kRight)},
        {"khome", ExtendedKey(scan::kHome)},
        {"kend", ExtendedKey(scan::kEnd)},
        {"kpp", ExtendedKey(scan::kPgUp)},
        {"knp", ExtendedKey(scan::kPgDn)},
        {"kich1", ExtendedKey(scan::kIns)},
        {"kdch1", ExtendedKey(scan::kDel)},
    };
    const auto add = [&](const char* name, Key key) {
        char* value = tigetstr(const_cast<char*>(name));
        if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
        keys.emplace_back(value, std::move(key));
    };
    for (const auto& capability : capabilities) add(capability.name, capability.key);
    add("kf11", ExtendedKey(scan::kF11));
    add("kf12", ExtendedKey(scan::kF12));
    // terminfo names Shift+F1 kf13 and Ctrl+F1 kf25 (twelve keys apart).
    for (int n = 1; n <= 10; ++n) {
        add(("kf" + std::to_string(12 + n)).c_str(), ExtendedKey(84 + n - 1));
        add(("kf" + std::to_string(24 + n)).c_str(), ExtendedKey(94 + n - 1));
    }
    return keys;
}

Terminal::Terminal()
    : renderer_(TerminalFactsFromEnvironment()),
      decoder_(EscapeDelayFromEnvironment(), TerminfoKeys(), EightBitKeysFor(LocaleCodeset())) {
    if (g_tty >= 0) throw std::logic_error("a terminal is already open");
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("no terminal: ") + std::strerror(errno));
    if (tcgetattr(fd_, &g_saved_modes) != 0) {
        ::close(fd_);
        throw std::runtime_error("/dev/tty is not a terminal");
    }
    g_have_saved_modes = true;
    g_tty = fd_;
    if (g_winch_pipe[0] < 0 && pipe2(g_winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_winch_pipe[0] = g_winch_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = OnWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    InstallJobControl();
    PushRestoreStep(LeaveTerminal);
    suspended_ = true;
    Resume();
}

Terminal::~Terminal() {
    g_want_program_modes = 0;
    PopRestoreStep(LeaveTerminal);
    if (!suspended_ && g_in_program_modes) LeaveTerminal();
    g_tty = -1;
    g_have_saved_modes = false;
    ::close(fd_);
}

void Terminal::Suspend() {
    if (suspended_) return;
    StopsHeld held;
    g_want_program_modes = 0;
    if (g_in_program_modes) LeaveTerminal();
    suspended_ = true;
}

void Terminal::Resume() {
    if (!suspended_) return;
    struct termios raw = g_saved_modes;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    {
        StopsHeld held;
        g_program_modes = raw;
        g_want_program_modes = 1;
        tcsetattr(fd_, TCSADRAIN, &raw);
        WriteRaw(fd_, kEnterScreen);
        g_in_program_modes = 1;
    }
    suspended_ = false;
    renderer_.Invalidate();
    too_small_ = false;
    CheckSize();
    if (presented_) Draw();
}

void Terminal::WriteAll(const std::string& bytes) {
    if (gone_) return;
    StopsHeld held;
    if (g_in_program_modes) WriteRaw(fd_, bytes);
}

void Terminal::CheckSize() {
    struct winsize size {};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    } else {
        rows_ = kRows;  // cannot tell: assume it fits
        columns_ = kColumns;
    }
}

void Terminal::Draw() {
    if (suspended_) return;
    if (!g_in_program_modes) {
        // Stopped or in the background: all is sent again once we are back.
        renderer_.Invalidate();
        return;
    }
    if (rows_ < kRows || columns_ < kColumns) {
        std::string message = "Zel-Kor needs a terminal of 80x25; this one is " + std::to_string(columns_) + "x" +
                              std::to_string(rows_) + ".";
        if (message.size() > static_cast<std::size_t>(columns_)) message.resize(columns_);
        WriteAll("\x1b[0m\x1b[2J\x1b[H" + message);
        too_small_ = true;
        renderer_.Invalidate();
        return;
    }
    too_small_ = false;
    std::string bytes = renderer_.Update(shown_.data(), cursor_row_, cursor_column_);
    if (!bytes.empty()) WriteAll(bytes);
}

void Terminal::Present(const VideoMemory& video, int cursor_row, int cursor_column) {
    // The idle loop presents a hundred times a second; most find nothing new.
    if (presented_ && !too_small_ && cursor_row == cursor_row_ && cursor_column == cursor_column_ &&
        std::memcmp(shown_.data(), video.Segment(), shown_.size()) == 0)
        return;
    std::memcpy(shown_.data(), video.Segment(), shown_.size());
    cursor_row_ = cursor_row;
    cursor_column_ = cursor_column;
    presented_ = true;
    if (!too_small_) Draw();
}

std::optional<Key> Terminal::ReadKey(int timeout_ms) {
    const std::int64_t deadline = NowMs() + std::max(timeout_ms, 0);
    for (;;) {
        std::int64_t now = NowMs();
        if (std::optional<Key> key = NextKey(now)) return key;
        int wait_ms = static_cast<int>(std::max<std::int64_t>(deadline - now, 0));
        if (std::optional<int> bound = decoder_.WaitBound_ms(now)) {
            // A held ESC resolves once its timeout passes, even past our own.
            wait_ms = std::max(std::min(wait_ms, *bound), *bound == 0 ? 0 : 1);
        } else if (wait_ms == 0) {
            return std::nullopt;
        }
        struct pollfd fds[2] = {{gone_ ? -1 : fd_, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (::read(g_winch_pipe[0], drain, sizeof drain) > 0) {}
            CheckSize();
            renderer_.Invalidate();
            if (presented_) Draw();
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char bytes[256];
            ssize_t n = ::read(fd_, bytes, sizeof bytes);
            if (n > 0) {
                decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), NowMs());
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                gone_ = true;  // hung up: wait out the timeouts from now on
            }
        }
        if (NowMs() >= deadline && !decoder_.HasPending()) return std::nullopt;
    }
}

int Terminal::InputFds(int (&fds)[2]) const {
    int count = 0;
    if (!gone_) fds[count++] = fd_;
    if (g_winch_pipe[0] >= 0) fds[count++] = g_winch_pipe[0];
    return count;
}

std::optional<Key> Terminal::NextKey(std::int64_t now) {
    while (std::optional<Key> key = decoder_.Next(now)) {
        // Ctrl-L: the terminal was written over by someone else (wall, a
        // background job); everything is sent again from video memory.
        if (key->text == "\x0c") {
            renderer_.Invalidate();
            if (presented_) Draw();
            continue;
        }
        // While only the size notice shows, no key may act on the screen
        // the user cannot see.
        if (too_small_) continue;
        return key;
    }
    return std::nullopt;
}

void Terminal::Bell() { WriteAll("\a"); }

}  // namespace platform
