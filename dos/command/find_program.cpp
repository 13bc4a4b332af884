/*
 * Turns a command word into the path of a program, either from the bundled ones or from a host
 * PATH value. Both searches refuse a word with a path separator and return nullopt when nothing
 * fits.
 */
#include "dos/command/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/command/syntax.h"
#include "dos/drives/programs.h"

namespace command {

bool IsExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // A folder can pass X_OK too, so the regular file test is needed.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> SearchHostPath(std::string_view name, std::string_view path_value) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        std::size_t colon = path_value.find(':');
        std::string_view entry = path_value.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(entry) / std::string(name);
            if (IsExecutableFile(candidate)) return candidate;
        }
        // Without a colon the entry was the whole rest, so the last one is tried before giving up.
        if (colon == std::string_view::npos) return std::nullopt;
        path_value.remove_prefix(colon + 1);
    }
}

std::optional<std::filesystem::path> FindBundledProgram(std::string_view word) {
    if (word.empty() || word.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    if (auto found = dos::FindBundled(word)) return found;
    // More than four, so ".EXE" alone never leaves an empty name.
    if (word.size() > 4) {
        std::string_view ext = word.substr(word.size() - 4);
        if (EqualsNoCase(ext, ".EXE") || EqualsNoCase(ext, ".COM"))
            return dos::FindBundled(word.substr(0, word.size() - 4));
    }
    return std::nullopt;
}

}  // namespace command
