/*
 * Drives a private tmux server through the tmux command line: each action is a shell command sent
 * to the object's own socket, and the pane's state is read back as text. The constructor only
 * picks the socket name; the server exists from Start to Stop, and the destructor calls Stop. The
 * waits share one polling loop that captures the screen anew each round, so text shown only
 * between two captures goes unseen.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

namespace zk::testing {

namespace {

// Polls `done` until it holds or the deadline passes; the screen has no
// event to wait on.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so even a zero timeout gets one look, and a sleep that crosses
        // the deadline is followed by a last one.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(30ms);
    }
}

}  // namespace

Tmux::Tmux(const std::string& name) {
    static std::atomic<int> count{0};
    // With the name "menu" in process 412 the sockets are menu-412-0, menu-412-1: parallel test
    // processes and objects in one process stay apart.
    socket_ = name + "-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

Tmux::~Tmux() { Stop(); }

bool Tmux::Available() { return HaveTool("tmux"); }

void Tmux::Start(const std::string& command, int width, int height, const std::vector<std::string>& env) {
    std::string entries = " -e TERM=xterm-256color";
    for (const std::string& entry : env) entries += " -e " + ShellQuote(entry);
    Command("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + entries +
            " " + ShellQuote(command));
    // The status line would take one of the pane's rows, leaving 24 of 25.
    Command("set-option -g status off");
    started_ = true;
}

void Tmux::Stop() {
    if (!started_) return;
    // Cleared first, so the destructor does nothing after an explicit Stop.
    started_ = false;
    Command("kill-server");
    // tmux leaves its socket behind.
    const char* folder = std::getenv("TMUX_TMPDIR");
    std::error_code ignored;
    // For user 1000 without TMUX_TMPDIR, or with it empty: /tmp/tmux-1000/menu-412-0. The
    // error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove(
        std::filesystem::path(folder && *folder ? folder : "/tmp") / ("tmux-" + std::to_string(getuid())) / socket_,
        ignored);
}

std::string Tmux::Command(const std::string& arguments) const {
    // The shell parses `arguments`, so callers quote whatever must stay one word.
    return Sh("tmux -L " + socket_ + " " + arguments + " 2>&1", {.timeout = 20s}).out;
}

std::string Tmux::Screen() const { return Command("capture-pane -p"); }
std::string Tmux::ScreenWithColours() const { return Command("capture-pane -p -e"); }

std::string Tmux::Row(int row) const {
    std::istringstream in(Screen());
    std::string line;
    for (int i = 1; i <= row && std::getline(in, line); ++i) {
        if (i == row) return line;
    }
    return {};
}

// Unquoted, the # would start a shell comment.
bool Tmux::AlternateScreenOn() const { return Command("display -p '#{alternate_on}'") == "1\n"; }

// Left unquoted so that "Up Enter" is two keys.
void Tmux::Keys(const std::string& names) const { Command("send-keys " + names); }
void Tmux::Type(const std::string& text) const { Command("send-keys -l " + ShellQuote(text)); }

std::optional<std::size_t> Tmux::WaitForAny(const std::vector<std::string>& texts,
                                            std::chrono::milliseconds timeout) const {
    std::optional<std::size_t> found;
    PollUntil(
        [&] {
            const std::string screen = Screen();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // When one capture shows several texts, the lowest index wins.
                if (screen.find(texts[i]) != std::string::npos) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool Tmux::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForAny({text}, timeout).has_value();
}

bool Tmux::WaitGone(const std::string& text, std::chrono::milliseconds timeout) const {
    // Also true at once if the text has not appeared yet.
    return PollUntil([&] { return Screen().find(text) == std::string::npos; }, timeout);
}

bool Tmux::WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout) const {
    return PollUntil([&] { return Row(row).find(text) != std::string::npos; }, timeout);
}

}  // namespace zk::testing
