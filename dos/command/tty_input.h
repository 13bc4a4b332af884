#pragma once
// The terminal side of the interactive prompt: raw mode on the input
// terminal (restored on every way out, signals included) and reading one
// edited line or one key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command {

// Raw mode for as long as the object lives. The state to restore is also
// kept where the SIGTERM/SIGHUP handler installed by
// InstallTerminalRestoreHandlers can reach it.
class RawMode {
public:
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
};

// For the whole interactive session: keys typed while an internal command
// runs are not echoed by the terminal, so the line editor shows them once,
// when it reads them. Programs get the terminal as it was
// (TerminalForProgram, around each program the shell starts).
class QuietTyping {
public:
    explicit QuietTyping(int fd);
    ~QuietTyping();
    QuietTyping(const QuietTyping&) = delete;
    QuietTyping& operator=(const QuietTyping&) = delete;
};

class TerminalForProgram {
public:
    TerminalForProgram();
    ~TerminalForProgram();
    TerminalForProgram(const TerminalForProgram&) = delete;
    TerminalForProgram& operator=(const TerminalForProgram&) = delete;
};

void InstallTerminalRestoreHandlers();

// Shows `prompt` and reads a line with editing. Ctrl-C gives an empty line;
// nullopt at the end of input (the terminal gone, or Ctrl-D on an empty line).
// Bytes that came after the Enter stay in `typeahead` for the next line, so
// pasted or quickly typed lines are not lost.
std::optional<std::string> ReadEditedLine(int in_fd, int out_fd, std::string_view prompt,
                                          std::vector<std::u32string>& history, std::string& typeahead);

// Shows `question` (its last line as the prompt) and reads the answer as an
// edited, echoed line, from `typeahead` first (DEL *.*'s "Are you sure").
std::optional<std::string> ReadAnswer(int in_fd, int out_fd, std::string_view question, std::string& typeahead);

// Shows `prompt` and waits for one key (DIR /P), taking it from `typeahead`
// first; false when it was Ctrl-C.
bool WaitAnyKey(int in_fd, int out_fd, std::string_view prompt, std::string& typeahead);

int TerminalWidth(int fd);

}  // namespace command
