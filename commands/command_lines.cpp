#include "commands/command_lines.h"

#include "dos/drives/failure.h"

namespace commands {

namespace {
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::string line;
    for (const std::string_view piece : pieces) line += piece;
    return line;
}
}  // namespace

std::string ViewLine(ArchiveKind kind, std::string_view source_dir, std::string_view archive) {
    return Join({Words(kind, ArchiveOperation::View), source_dir, "\\", archive});
}

std::string TypeLine(ArchiveKind kind, std::string_view source_dir, std::string_view archive, std::string_view member) {
    return Join({Words(kind, ArchiveOperation::Type), source_dir, "\\", archive, " ", member});
}

std::string FoldLine(ArchiveKind kind, std::string_view source_dir, std::string_view target_dir,
                     std::string_view archive, const FileList& files) {
    std::string line = Join({Words(kind, ArchiveOperation::Create), target_dir, "\\", archive});
    for (const std::string& pattern : files) {
        // An empty slot is passed over, not taken as the end of the list, so names after a gap
        // still go in.
        if (!pattern.empty()) line += Join({" ", source_dir, "\\", pattern});
    }
    return line;
}

std::string UnfoldLine(ArchiveKind kind, std::string_view source_dir, std::string_view target_dir,
                       std::string_view archive) {
    return Join({Words(kind, ArchiveOperation::Extract), source_dir, "\\", archive, " ", target_dir, "\\"});
}

std::optional<std::string> DirDisplayLine(std::string_view path) {
    // Two characters count as a bare drive. C: alone would mean that drive's current directory, so
    // the backslash is needed to list the root.
    if (path.size() == 2) return Join({"dir/w ", path, "\\"});
    if (path.size() > 2) return Join({"dir/w ", path});
    return std::nullopt;
}

std::string ConvertedName(std::string_view name, std::string_view to_extension) {
    // This check has to come first: the size is unsigned, and taking 3 from 2 would wrap round to
    // a huge length.
    if (name.size() < 3) {
        throw dos::Failure(dos::FailureCode::IllegalFunctionCall,
                           "the last three characters of \"" + std::string(name) + "\"");
    }
    return Join({name.substr(0, name.size() - 3), to_extension});
}

std::string ConvertExtractLine(std::string_view words, std::string_view source_dir, std::string_view archive,
                               std::string_view current_drive) {
    // The files go to \convert on the current drive, and ConvertCreateLine packs *.* from that
    // same folder, so the two must keep naming one place.
    return Join({words, source_dir, "\\", archive, " ", current_drive, "\\convert\\"});
}

std::string ConvertCreateLine(std::string_view words, std::string_view target_dir, std::string_view converted,
                              std::string_view current_drive) {
    return Join({words, target_dir, "\\", converted, " ", current_drive, "\\convert\\*.*"});
}

std::string CheckListingLine(std::string_view words, std::string_view dir, std::string_view archive) {
    return Join({words, dir, "\\", archive});
}

std::string CheckTestLine(std::string_view words, std::string_view dir, std::string_view archive) {
    return Join({words, dir, "\\", archive});
}

std::string ConvertListingLine(std::string_view source_dir, std::string_view extension) {
    return Join({"dir ", source_dir, "\\*.", extension, " > convert.$$$"});
}

}  // namespace commands
