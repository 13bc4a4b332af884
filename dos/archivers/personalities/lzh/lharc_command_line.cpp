/*
 * Turns LHarc's argument list into a CommandLine value and holds the usage text. ParseCommandLine
 * goes through the arguments once, hands switch words to ApplySwitches wherever they stand and
 * collects the rest in order; what is left is read by position: command letter, archive, optional
 * folder, file patterns. Telling a switch from a path or a dashed command is the delicate part,
 * and IsSwitchWord decides it before ApplySwitches sees the word. On failure the reason goes into
 * the caller's error string and no value is returned.
 */
#include "dos/archivers/personalities/lzh/lharc_command_line.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace zkarc::lharc {
namespace {

std::optional<Command> CommandFor(std::string_view word) {
    if (word.size() != 1) return std::nullopt;
    switch (std::tolower(static_cast<unsigned char>(word[0]))) {
        case 'a': return Command::Add;
        case 'u': return Command::Update;
        case 'm': return Command::Move;
        case 'f': return Command::Freshen;
        case 'd': return Command::Delete;
        case 'e': return Command::Extract;
        case 'x': return Command::ExtractPaths;
        case 'l': return Command::List;
        case 'v': return Command::Verbose;
        case 'p': return Command::Print;
        case 't': return Command::Test;
        default: return std::nullopt;
    }
}

// A switch word holds only switch letters ("/r", "/x+", "/r/x", "-m-");
// anything else that begins with '/' is a path ("/home/me/FOO.LZH").
bool IsSwitchWord(std::string_view word) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    bool letter = false;
    for (char c : word) {
        if (std::strchr("rxmcRXMC", c) != nullptr) {
            letter = true;
        } else if (c != '/' && c != '-' && c != '+') {
            return false;
        }
    }
    // Signs alone, such as "--" or "//", are not a switch word; they go on as ordinary words.
    return letter;
}

// "/r", "/x+", "/r/x", "-m-". False for a letter LHarc does not know.
bool ApplySwitches(std::string_view word, Switches& s, std::string& error) {
    std::size_t i = 0;
    while (i < word.size()) {
        if (word[i] == '/' || word[i] == '-') {
            ++i;
            continue;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i++])));
        bool on = true;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
            on = word[i] == '+';
            // "-m-" is switch m off; "/r-x" is r off, then x.
            ++i;
        }
        switch (letter) {
            case 'r': s.recurse = on; break;
            case 'x': s.keep_paths = on; break;
            case 'm': s.no_questions = on; break;
            case 'c': s.ignore_time = on; break;
            // IsSwitchWord lets a stray '+' through, so "/+r" ends here: '+' is read where a
            // letter is due. Switches set before the error stay set in s, but the caller drops the
            // whole line.
            default: error = std::string("Invalid switch: ") + std::string(word); return false;
        }
    }
    return true;
}

bool EndsWithSeparator(std::string_view word) {
    // A bare drive such as "D:" counts as a folder too, though it has no trailing slash.
    return !word.empty() && (word.back() == '\\' || word.back() == '/' || (word.size() == 2 && word[1] == ':'));
}

}  // namespace

std::string WithDefaultExtension(const std::string& archive) {
    const std::size_t last = archive.find_last_of("\\/:");
    // For "C:FOO" the last separator is the colon at 1, so the name is "FOO" and .LZH is added;
    // "C:" leaves an empty name and is returned as it is.
    const std::string_view name = std::string_view(archive).substr(last == std::string::npos ? 0 : last + 1);
    if (name.empty() || name.find('.') != std::string_view::npos) return archive;
    return archive + ".LZH";
}

std::optional<CommandLine> ParseCommandLine(const Args& args, std::string& error) {
    CommandLine line;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg.empty()) continue;
        // The letters x and m are both commands and switches. Until a first word is collected,
        // "-x" is the command; after that, or written "/x", it is the switch. "-r" is a switch
        // even in front, because CommandFor knows no r.
        if (IsSwitchWord(arg) && !(words.empty() && arg.size() == 2 && arg[0] == '-' && CommandFor(arg.substr(1)))) {
            if (!ApplySwitches(arg, line.switches, error)) return std::nullopt;
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty()) {
        error = "No command";
        return std::nullopt;
    }
    std::string command = words[0];
    if (command.size() == 2 && command[0] == '-') command.erase(0, 1);
    const auto which = CommandFor(command);
    if (!which) {
        error = "Unknown command: " + words[0];
        return std::nullopt;
    }
    line.command = *which;
    if (words.size() < 2) {
        error = "No archive name";
        return std::nullopt;
    }
    line.archive = WithDefaultExtension(words[1]);
    std::size_t next = 2;
    // Just the word right after the archive can be the folder. A word without the closing
    // separator, such as "OUT", becomes a file pattern instead.
    if (next < words.size() && EndsWithSeparator(words[next])) line.folder = words[next++];
    line.files.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    return line;
}

const char* const kUsage =
    "LHarc  compresses and extracts LZH archives (-lh5-, reads every LHA method)\n"
    "usage: LHarc <command> [/switches] <archive>[.LZH] [<folder>\\] [<files>...]\n"
    "commands:\n"
    "  a  add files (members of the same name are replaced)\n"
    "  u  update: add files that are new or newer than their member\n"
    "  m  move: add, then delete the files once the archive is written\n"
    "  f  freshen: replace members by newer files, add nothing new\n"
    "  d  delete members\n"
    "  e  extract members into <folder>\\ (or the current one), without their paths\n"
    "  x  extract members with their paths\n"
    "  l  list members      v  list members with their paths\n"
    "  p  print members to the screen\n"
    "  t  test members (CRC check)\n"
    "switches:\n"
    "  /r  recurse into the folders below each file pattern\n"
    "  /x  store folder names when adding (a, u, m, f)\n"
    "  /m  no questions: overwrite existing files when extracting\n"
    "  /c  skip the time comparison of u and f\n"
    "Files are DOS paths with wildcards (*.TXT, C:\\DATA\\*.*); for the reading commands\n"
    "they select members by name. Without a terminal to ask, an existing file is skipped.\n"
    "Exit status: 0 when everything asked was done, 1 when something failed, 2 for a\n"
    "command line LHarc cannot take or an archive it cannot open.\n";

}  // namespace zkarc::lharc
