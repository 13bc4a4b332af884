#pragma once
// The grammar of a command line, as pure functions from text to structs:
//
//   line    := stage { '|' stage }
//   stage   := words with '<' file, '>' file or '>>' file anywhere in them
//
// Double quotes group blanks (and '<', '>', '|') into a word and are removed
// when the words are split. The command word of a stage ends at a blank,
// '/', '\', '.' or the end, so "dir/w", "cd\" and "cd.." name DIR and CD;
// a program's name is the whole first word ("/bin/echo", "pkunzip.exe").
#include <string>
#include <string_view>
#include <vector>

namespace command {

struct Stage {
    std::string text;     // the command without its redirections, trimmed
    std::string input;    // '<' file, empty when none
    std::string output;   // '>' or '>>' file, empty when none
    bool append = false;  // '>>'
};

struct Pipeline {
    std::vector<Stage> stages;  // empty for a blank line
    bool syntax_error = false;  // an empty stage, a redirection without a file
};

Pipeline ParsePipeline(std::string_view line);

struct CommandLine {
    std::string word;                       // the internal command's name as typed: "dir", "d:"
    std::string rest;                       // everything after `word`, untouched: "/w C:\"
    std::string program;                    // the first word, quotes removed
    std::vector<std::string> program_args;  // the other words
};

CommandLine ParseCommand(std::string_view stage_text);

// Blank-separated words; double quotes group and are removed ("" is an
// empty word).
std::vector<std::string> SplitWords(std::string_view text);

// "C:", "d:": a drive change.
bool IsDriveWord(std::string_view word);

// Switch words of DIR and friends: "/W", "/w/p" -> {'W', 'P'}. Returns false
// when `word` is not a switch word.
bool SplitSwitches(std::string_view word, std::vector<char>& switches);

bool IsBlank(char c);
std::string_view Trim(std::string_view text);
std::string Upper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace command
