#include "dos/command/tty_input.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dos/command/line_editor.h"

namespace command {

namespace {

// What the signal handler restores; written only outside the handler.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_fd = -1;
// The terminal as the interpreter found it, while QuietTyping is in force.
struct termios g_original_termios;
struct termios g_quiet_termios;
volatile sig_atomic_t g_quiet_fd = -1;

// How long an ESC waits for the rest of its sequence; ESCDELAY as curses has it.
int EscapeDelayMs() {
    if (const char* value = std::getenv("ESCDELAY")) {
        int ms = std::atoi(value);
        if (ms > 0 && ms < 10000) return ms;
    }
    return 25;
}

void RestoreAndDie(int signal_number) {
    if (g_quiet_fd >= 0) {
        tcsetattr(g_quiet_fd, TCSANOW, &g_original_termios);
    } else if (g_raw_fd >= 0) {
        tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Waits up to `timeout_ms` (-1: for ever) and appends what came. False at
// the end of input.
bool ReadMore(int fd, std::string& pending, int timeout_ms, bool& timed_out) {
    timed_out = false;
    struct pollfd waiting {
        fd, POLLIN, 0
    };
    int ready;
    do {
        ready = poll(&waiting, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        timed_out = true;
        return true;
    }
    if (ready < 0) return false;
    char buffer[256];
    ssize_t got;
    do {
        got = read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

RawMode::RawMode(int fd) : fd_(fd) {
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) return;
    struct termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved_termios = saved;
    g_raw_fd = fd;
    if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        g_raw_fd = -1;
        return;
    }
    active_ = true;
}

RawMode::~RawMode() {
    if (!active_) return;
    tcsetattr(fd_, TCSADRAIN, &g_saved_termios);
    g_raw_fd = -1;
}

QuietTyping::QuietTyping(int fd) {
    if (tcgetattr(fd, &g_original_termios) != 0) return;
    g_quiet_termios = g_original_termios;
    g_quiet_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSADRAIN, &g_quiet_termios) == 0) g_quiet_fd = fd;
}

QuietTyping::~QuietTyping() {
    if (g_quiet_fd < 0) return;
    int fd = g_quiet_fd;
    g_quiet_fd = -1;
    tcsetattr(fd, TCSADRAIN, &g_original_termios);
}

TerminalForProgram::TerminalForProgram() {
    if (g_quiet_fd >= 0) tcsetattr(g_quiet_fd, TCSADRAIN, &g_original_termios);
}

TerminalForProgram::~TerminalForProgram() {
    if (g_quiet_fd >= 0) tcsetattr(g_quiet_fd, TCSADRAIN, &g_quiet_termios);
}

void InstallTerminalRestoreHandlers() {
    struct sigaction action {};
    action.sa_handler = RestoreAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

int TerminalWidth(int fd) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

namespace {

// The line editor's loop, in the raw mode the caller has entered.
std::optional<std::string> EditLine(int in_fd, int out_fd, std::string_view prompt,
                                    std::vector<std::u32string>& history, std::string& pending) {
    LineEditor editor(history);
    int width = TerminalWidth(out_fd);
    WriteAll(out_fd, RenderLine(prompt, editor.text(), editor.cursor(), width));

    bool more_may_follow = true;
    while (true) {
        while (!pending.empty()) {
            Decoded decoded = DecodeKey(pending, more_may_follow);
            if (!decoded.complete) break;
            pending.erase(0, decoded.consumed);
            switch (editor.Apply(decoded.key)) {
                case LineEditor::Outcome::Editing:
                    WriteAll(out_fd, RenderLine(prompt, editor.text(), editor.cursor(), width));
                    break;
                case LineEditor::Outcome::Done: {
                    std::string line = editor.Utf8Text();
                    WriteAll(out_fd, "\r\n");
                    return line;
                }
                case LineEditor::Outcome::Cancelled: WriteAll(out_fd, "^C\r\n"); return std::string();
                case LineEditor::Outcome::EndOfInput: WriteAll(out_fd, "\r\n"); return std::nullopt;
            }
        }
        bool timed_out = false;
        // An unfinished sequence waits only the escape delay for its rest.
        int timeout_ms = pending.empty() ? -1 : EscapeDelayMs();
        if (!ReadMore(in_fd, pending, timeout_ms, timed_out)) {
            WriteAll(out_fd, "\r\n");
            return std::nullopt;
        }
        more_may_follow = !timed_out;
    }
}

}  // namespace

// Each prompt is written only once its key mode is in force: a key typed
// as soon as the prompt shows then meets the mode that reads it, never the
// line discipline's (which would turn Ctrl-C into a signal, or hold a key
// back until Enter).
std::optional<std::string> ReadEditedLine(int in_fd, int out_fd, std::string_view prompt,
                                          std::vector<std::u32string>& history, std::string& pending) {
    RawMode raw(in_fd);
    return EditLine(in_fd, out_fd, prompt, history, pending);
}

std::optional<std::string> ReadAnswer(int in_fd, int out_fd, std::string_view question, std::string& pending) {
    RawMode raw(in_fd);
    // Lines above the last are plain text; the last is the editor's prompt.
    std::size_t last = question.rfind('\n');
    if (last != std::string_view::npos) {
        WriteAll(out_fd, question.substr(0, last + 1));
        question.remove_prefix(last + 1);
    }
    std::vector<std::u32string> no_history;
    return EditLine(in_fd, out_fd, question, no_history, pending);
}

bool WaitAnyKey(int in_fd, int out_fd, std::string_view prompt, std::string& pending) {
    RawMode raw(in_fd);
    WriteAll(out_fd, prompt);
    bool timed_out = false;
    bool more_may_follow = true;
    while (true) {
        if (!pending.empty()) {
            if (pending[0] == '\x03') {
                pending.erase(0, 1);
                return false;
            }
            // One key, a function key's whole sequence included; what was
            // typed after it stays for the next reader.
            Decoded decoded = DecodeKey(pending, more_may_follow);
            if (decoded.complete) {
                pending.erase(0, decoded.consumed);
                return true;
            }
        }
        if (!ReadMore(in_fd, pending, pending.empty() ? -1 : EscapeDelayMs(), timed_out)) return true;
        more_may_follow = !timed_out;
    }
}

}  // namespace command
