#pragma once
// The command lines the commands hand to the interpreter, built by plain
// concatenation: the archiver words (with their own trailing blank), a
// directory without its trailing blanks, "\" always inserted, and the
// names exactly as typed. Nothing is shortened or checked here; a line
// over the interpreter's limit is refused by RunCommand.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/archive_kinds.h"

namespace commands {

// FileList of the fold command: eight slots, an empty one adds nothing.
using FileList = std::array<std::string, 8>;

std::string ViewLine(ArchiveKind kind, std::string_view source_dir, std::string_view archive);
std::string TypeLine(ArchiveKind kind, std::string_view source_dir, std::string_view archive, std::string_view member);
std::string FoldLine(ArchiveKind kind, std::string_view source_dir, std::string_view target_dir,
                     std::string_view archive, const FileList& files);
std::string UnfoldLine(ArchiveKind kind, std::string_view source_dir, std::string_view target_dir,
                       std::string_view archive);
// "dir/w C:\" for a bare drive, "dir/w " + the path when longer; nothing
// (no listing at all) for a path of 0 or 1 characters.
std::optional<std::string> DirDisplayLine(std::string_view path);

// The name with its last three characters replaced by the extension; the
// length stays (FOO.ZIP -> FOO.arc, FOOZIP -> FOOarc). Failure 5 for a
// name of fewer than three characters.
std::string ConvertedName(std::string_view name, std::string_view to_extension);

// The two steps of one conversion. `words` is the choice's extract or
// create words; the all-archives mode puts one more blank behind them.
std::string ConvertExtractLine(std::string_view words, std::string_view source_dir, std::string_view archive,
                               std::string_view current_drive);
std::string ConvertCreateLine(std::string_view words, std::string_view target_dir, std::string_view converted,
                              std::string_view current_drive);
// The checks of a conversion: an archiver's listing (its output is taken
// in, not shown) and its test command. Neither is ever longer than the
// extract or create line of the same archive, so no conversion is refused
// for a check's length.
std::string CheckListingLine(std::string_view words, std::string_view dir, std::string_view archive);
std::string CheckTestLine(std::string_view words, std::string_view dir, std::string_view archive);
// "dir " + source + "\*." + the entry's last three characters + " > convert.$$$".
std::string ConvertListingLine(std::string_view source_dir, std::string_view extension);

}  // namespace commands
