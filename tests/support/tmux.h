#pragma once
// A real terminal for a test: a tmux server of its own (-L socket), one
// pane of 80x25 unless asked otherwise, the keys a user presses and the
// screen tmux shows. Every wait polls the screen up to a deadline; the
// server and its socket go when the object does.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zk::testing {

using namespace std::chrono_literals;

class Tmux {
public:
    // `name` starts the socket's name (the process id and a count follow).
    explicit Tmux(const std::string& name);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    static bool Available();

    // Starts the pane running `command` (a shell line), TERM=xterm-256color
    // and the NAME=VALUE entries of `env` in its environment.
    void Start(const std::string& command, int width = 80, int height = 25, const std::vector<std::string>& env = {});
    bool started() const { return started_; }
    // Ends the server (and what its pane runs); also done at the end.
    void Stop();

    // tmux -L <socket> <arguments>, its output with stderr.
    std::string Command(const std::string& arguments) const;
    std::string Screen() const;             // characters
    std::string ScreenWithColours() const;  // with SGR sequences (capture-pane -e)
    std::string Row(int row) const;         // 1-based
    bool AlternateScreenOn() const;

    // tmux key names ("F3", "Tab", "Escape", "Enter", "Up") ...
    void Keys(const std::string& names) const;
    // ... and literal text.
    void Type(const std::string& text) const;

    // Whichever of the texts the screen shows first; its index, or nothing.
    std::optional<std::size_t> WaitForAny(const std::vector<std::string>& texts,
                                          std::chrono::milliseconds timeout = 20s) const;
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    bool WaitGone(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    bool WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout = 20s) const;

    const std::string& socket() const { return socket_; }

private:
    std::string socket_;
    bool started_ = false;
};

}  // namespace zk::testing
