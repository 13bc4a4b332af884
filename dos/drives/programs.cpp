/*
 * Finds the helper programs installed beside the running one. The target of /proc/self/exe gives
 * the running program's folder, LibexecDirFor derives the helpers' folder from it, and
 * FindBundledIn picks a program there by name. Nothing is cached, and a name that isn't found
 * gives nullopt.
 */
#include "dos/drives/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"

namespace fs = std::filesystem;

namespace dos {

fs::path SelfExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

fs::path LibexecDir() { return LibexecDirFor(SelfExecutable()); }

#ifndef ZK_LIBEXEC_FROM_BIN
#define ZK_LIBEXEC_FROM_BIN "../libexec/zelkor"
#endif

fs::path LibexecDirFor(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    // The interpreter and the archivers live in the folder itself.
    if (folder.filename() == "zelkor") return folder;
    // From bin/ by the path the install gave the two; the build tree keeps
    // libexec/zelkor beside bin/ whatever the install layout.
    const fs::path installed = (folder / ZK_LIBEXEC_FROM_BIN).lexically_normal();
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
    return (folder / ".." / "libexec" / "zelkor").lexically_normal();
}

std::optional<fs::path> FindBundled(std::string_view name) { return FindBundledIn(LibexecDir(), name); }

std::optional<fs::path> FindBundledIn(const fs::path& folder, std::string_view name) {
    // A slash could lead out of the folder. The empty test comes first because name[0] needs a
    // character.
    if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.') return std::nullopt;
    std::vector<std::string> names;
    try {
        names = VisibleNames(folder);
    } catch (...) {
        return std::nullopt;
    }
    // Sorted so that the choice between spellings is fixed: PKZIP is tried before pkzip.
    std::sort(names.begin(), names.end());
    for (const std::string& candidate : names) {
        if (!EqualsNoCase(candidate, name)) continue;
        const fs::path path = folder / candidate;
        struct stat st {};
        // stat follows links, so a link to a program counts; a candidate that can't be run gives
        // way to the next spelling.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace dos
