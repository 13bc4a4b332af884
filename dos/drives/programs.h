#pragma once
// Where our programs live. The build tree mirrors the install tree:
//   bin/zelkor, libexec/zelkor/command, libexec/zelkor/zkarc and its links.
// Every program finds libexec/zelkor/ relative to its own executable.
#include <filesystem>
#include <optional>
#include <string_view>

namespace dos {

std::filesystem::path SelfExecutable();
// libexec/zelkor/ (from bin/zelkor: ../libexec/zelkor; from a program inside
// libexec/zelkor/: its own folder).
std::filesystem::path LibexecDir();
std::filesystem::path LibexecDirFor(const std::filesystem::path& executable);
// A bundled program (the interpreter or an archiver personality), matched
// without regard to case: "pkzip", "LHARC", "command".
// Only executable regular files (or links to them) count.
std::optional<std::filesystem::path> FindBundled(std::string_view name);
std::optional<std::filesystem::path> FindBundledIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace dos
