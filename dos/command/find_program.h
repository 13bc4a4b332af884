#pragma once
// Finding the program a command word names.
#include <filesystem>
#include <optional>
#include <string_view>

namespace command {

bool IsExecutableFile(const std::filesystem::path& path);

// Searches a host PATH value (':'-separated). Only absolute entries count:
// an empty or relative entry would run whatever lies in the current folder
// under a familiar name.
std::optional<std::filesystem::path> SearchHostPath(std::string_view name, std::string_view path_value);

// The bundled program for a word, without regard to case and with a DOS
// ".EXE" or ".COM" taken off: "PKUNZIP.EXE" finds pkunzip.
std::optional<std::filesystem::path> FindBundledProgram(std::string_view word);

}  // namespace command
