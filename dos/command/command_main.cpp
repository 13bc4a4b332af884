// command: the interpreter. "command /C line" runs one line and exits with
// its status; "command" alone reads lines until EXIT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/command/messages.h"
#include "dos/command/shell.h"
#include "dos/command/tty_input.h"
#include "dos/drives/failure.h"

namespace {

std::optional<std::string> ReadPlainLine(command::Shell& shell, bool show_prompt) {
    if (show_prompt) std::fputs(shell.Prompt().c_str(), stdout);
    std::fflush(stdout);
    // A line ends at a newline or at the end of input; nothing before the
    // end is no line.
    std::string line;
    bool any = false;
    for (int c; (c = std::getc(stdin)) != EOF;) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) {
        if (show_prompt) std::fputc('\n', stdout);
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The typed line is not echoed by a terminal here; show it so the
    // transcript reads as a session.
    if (show_prompt) std::printf("%s\n", line.c_str());
    return line;
}

int Interactive(command::Shell& shell) {
    command::InstallTerminalRestoreHandlers();
    // Ctrl-C and Ctrl-\ end the program running, never the interpreter.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    std::vector<std::u32string> history;
    std::optional<command::QuietTyping> quiet;
    if (terminal) quiet.emplace(STDIN_FILENO);
    while (!shell.exit_requested()) {
        if (shell.echo_on()) std::fputc('\n', stdout);
        std::fflush(stdout);
        std::optional<std::string> line;
        if (terminal) {
            line = command::ReadEditedLine(STDIN_FILENO, STDOUT_FILENO, shell.echo_on() ? shell.Prompt() : "", history,
                                           shell.typeahead());
        } else {
            line = ReadPlainLine(shell, shell.echo_on());
        }
        if (!line) break;
        shell.RunLine(*line);
        std::fflush(stdout);
    }
    return shell.last_status();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<std::string> line;
    bool stay = false;
    if (!args.empty()) {
        std::string first = args.front();
        if (first.size() < 2 || first[0] != '/' ||
            (std::toupper(static_cast<unsigned char>(first[1])) != 'C' &&
             std::toupper(static_cast<unsigned char>(first[1])) != 'K')) {
            std::fprintf(stderr, "%s\n", std::string(command::Text(command::Message::CommandUsage)).c_str());
            return 2;
        }
        stay = std::toupper(static_cast<unsigned char>(first[1])) == 'K';
        // "/C" and the line as separate words, or "/Cdir" as one.
        std::string text = first.substr(2);
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (!text.empty()) text += ' ';
            text += args[i];
        }
        line = text;
    }

    try {
        // One line alone opens the drive map and the session only if it
        // needs them; a session that stays opens them first.
        command::Shell shell;
        if (!line || stay) shell.OpenWorld();
        if (line) {
            shell.RunLine(*line);
            std::fflush(stdout);
            if (!stay || shell.exit_requested()) return shell.last_status() & 0xff;
        }
        return Interactive(shell) & 0xff;
    } catch (const command::WorldUnavailable& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "command: %s\n", failure.what());
        return 1;
    } catch (const dos::Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "command: %s\n", failure.what());
        return 1;
    }
}
