#pragma once
// LHarc's command line: LHarc <command> [/switches] archive [folder\] [files...]
// The command is one letter; switches may stand anywhere, each a letter
// after '/' or '-' with an optional '+' or '-' ("/r", "/x+", "-m").
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/personalities/personality.h"

namespace zkarc::lharc {

enum class Command { Add, Update, Move, Freshen, Delete, Extract, ExtractPaths, List, Verbose, Print, Test };

struct Switches {
    bool recurse = false;       // /r: files in the folders below too
    bool keep_paths = false;    // /x: store (add) or use (extract) folder names
    bool no_questions = false;  // /m: overwrite existing files without asking
    bool ignore_time = false;   // /c: update and freshen without comparing times
};

struct CommandLine {
    Command command = Command::List;
    Switches switches;
    std::string archive;  // as typed, ".LZH" added when it has no extension
    std::string folder;   // the folder\ word after the archive, if any
    std::vector<std::string> files;
};

// Nothing, with the reason in `error`, when the line is not one LHarc takes.
std::optional<CommandLine> ParseCommandLine(const Args& args, std::string& error);

// "FOO" -> "FOO.LZH"; "FOO.ARC", "DIR.X\FOO" -> unchanged / "DIR.X\FOO.LZH".
std::string WithDefaultExtension(const std::string& archive);

extern const char* const kUsage;

}  // namespace zkarc::lharc
