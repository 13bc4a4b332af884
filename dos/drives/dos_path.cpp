#include "dos/drives/dos_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>

#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/session.h"

namespace fs = std::filesystem;

namespace dos {

namespace {

// Characters no DOS name can hold; '*' and '?' only in a pattern.
bool BadNameChar(unsigned char c, bool allow_wildcards) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '|':
        case ':': return true;
        case '*':
        case '?': return !allow_wildcards;
        default: return false;
    }
}

void CheckName(const std::string& name, bool allow_wildcards, std::string_view dos_path) {
    // A leading dot would name a hidden host file, which DOS never sees:
    // refusing it keeps a created file from landing on one.
    bool bad = name[0] == '.';
    for (const char c : name) bad = bad || BadNameChar(static_cast<unsigned char>(c), allow_wildcards);
    if (bad) throw Failure(FailureCode::BadFileName, std::string(dos_path));
}

std::string DriveText(char drive) { return std::string(1, drive) + ":"; }

// A name alone, "README.TXT": no drive, no folder, no wildcard, nothing
// CheckName refuses.
bool IsBareName(std::string_view text) {
    if (text.empty() || text[0] == '.') return false;
    for (const char c : text) {
        if (c == '\\' || c == '/' || BadNameChar(static_cast<unsigned char>(c), false)) return false;
    }
    return true;
}

bool IsFolder(const fs::path& path) {
    if (ListingScope* scope = ListingScope::Active()) return scope->IsFolder(path);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> RealPath(const fs::path& path) {
    if (ListingScope* scope = ListingScope::Active()) return scope->RealPath(path);
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

struct Match {
    std::string host_name;
    std::string alias;
};

// The host name a component names in a folder: the exact host name first,
// then a case-folded one, then an alias. Hidden names never match. The
// first case-folded match in sorted order wins, so the choice is stable.
std::optional<Match> Lookup(const fs::path& folder, const std::string& component) {
    if (ListingScope* scope = ListingScope::Active()) {
        // A folder on the way to a name, typed as it is on the host: found
        // without listing a folder of hundreds (/tmp) for it.
        if (!scope->Listed(folder) && scope->KnownOwnAlias(folder, component))
            return Match{component, AsciiUpper(component)};
        const FolderListing& listing = scope->Listing(folder);
        const std::optional<std::size_t> found = listing.Lookup(component);
        if (!found) return std::nullopt;
        return Match{listing.names()[*found], listing.AliasOf(*found)};
    }
    const std::vector<std::string> names = VisibleNames(folder);
    std::optional<std::size_t> exact, folded;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == component) {
            exact = i;
            break;
        }
        if (EqualsNoCase(names[i], component) && (!folded || names[i] < names[*folded])) folded = i;
    }
    if (const auto found = exact ? exact : folded) {
        const std::string& name = names[*found];
        // An 8.3 name is its own alias unless a name differing only in case
        // sorts before it: no need to work out the whole folder's aliases.
        if (IsValid83(name)) {
            bool first = true;
            for (const std::string& other : names) first = first && !(other < name && EqualsNoCase(other, name));
            if (first) return Match{name, AsciiUpper(name)};
        }
        const std::vector<std::string> aliases = MakeAliases(names);
        return Match{name, aliases[*found]};
    }
    const std::vector<std::string> aliases = MakeAliases(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (EqualsNoCase(aliases[i], component)) return Match{names[i], aliases[i]};
    }
    return std::nullopt;
}

// Applies '.' and '..' to the current directory and the typed components;
// '..' at the root stays at the root.
std::vector<std::string> Flatten(const ParsedPath& parsed, const Session& session, char drive) {
    std::vector<std::string> out;
    if (!parsed.absolute) {
        if (const std::vector<std::string>* host = session.host_dir(drive)) {
            // Exact host names, which match before any alias does.
            out = *host;
        } else {
            for (const auto& c : ParsePath(session.current_dir(drive)).components) {
                if (c == "..") {
                    if (!out.empty()) out.pop_back();
                } else if (c != ".") {
                    out.push_back(c);
                }
            }
        }
    }
    for (const auto& c : parsed.components) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

ResolvedPath ResolveComponents(char drive, const std::vector<std::string>& components, const DriveMap& drives,
                               std::string_view dos_path) {
    ListingScope* scope = ListingScope::Active();
    const fs::path root = scope ? scope->DriveRoot(drives, drive) : drives.Root(drive);
    const auto real_root = RealPath(root);
    if (!real_root) throw Failure(FailureCode::DiskNotReady, DriveText(drive));

    ResolvedPath result{drive, DriveText(drive), root, true};
    fs::path host = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const std::string& component = components[i];
        std::optional<Match> match;
        try {
            match = Lookup(host, component);
        } catch (const Failure& failure) {
            // A folder that vanished or cannot be read underneath us.
            if (failure.code() == FailureCode::FileNotFound)
                throw Failure(FailureCode::PathNotFound, std::string(dos_path));
            throw;
        }
        result.dos += "\\";
        if (!match) {
            if (!last) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
            result.dos += AsciiUpper(component);
            host /= component;
            result.exists = false;
            break;
        }
        result.dos += match->alias;
        host /= match->host_name;
        if (!last && !IsFolder(host)) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
    }
    if (components.empty()) result.dos += "\\";

    // Containment: what the deepest existing component really is must lie
    // on this drive. A link that leads out (or nowhere) is not followed.
    const fs::path deepest = result.exists ? host : host.parent_path();
    const auto real = RealPath(deepest);
    if (!real || !InsideRoot(*real, *real_root)) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
    result.host = std::move(host);
    return result;
}

// ResolveComponents of a folder a pattern or a name lies in. While a scope
// lives the folders do not change, so its answer is remembered there.
const ResolvedPath& ResolveFolderInScope(ListingScope& scope, char drive, const std::vector<std::string>& components,
                                         const DriveMap& drives, std::string_view dos_path) {
    if (const ResolvedPath* known = scope.KnownResolution(drives, drive, components)) return *known;
    return scope.RememberResolution(drives, drive, components, ResolveComponents(drive, components, drives, dos_path));
}

ResolvedPath ResolveFolder(char drive, const std::vector<std::string>& components, const DriveMap& drives,
                           std::string_view dos_path) {
    ListingScope* scope = ListingScope::Active();
    if (scope == nullptr) return ResolveComponents(drive, components, drives, dos_path);
    return ResolveFolderInScope(*scope, drive, components, drives, dos_path);
}

// ResolveComponents of `folder`'s components and one more, from `folder`
// (their resolution) and a single lookup: the same result and failures.
ResolvedPath ResolveOneMore(const ResolvedPath& folder, const std::string& component, const DriveMap& drives,
                            std::string_view dos_path) {
    if (!folder.exists || !IsFolder(folder.host)) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
    std::optional<Match> match;
    try {
        match = Lookup(folder.host, component);
    } catch (const Failure& failure) {
        if (failure.code() == FailureCode::FileNotFound)
            throw Failure(FailureCode::PathNotFound, std::string(dos_path));
        throw;
    }
    ResolvedPath result = folder;
    if (!result.dos.ends_with('\\')) result.dos += "\\";
    if (!match) {
        // The deepest existing component is the folder, checked already.
        result.dos += AsciiUpper(component);
        result.host /= component;
        result.exists = false;
        return result;
    }
    result.dos += match->alias;
    result.host /= match->host_name;
    ListingScope* scope = ListingScope::Active();
    const auto real_root = RealPath(scope ? scope->DriveRoot(drives, folder.drive) : drives.Root(folder.drive));
    const auto real = RealPath(result.host);
    if (!real_root || !real || !InsideRoot(*real, *real_root)) {
        throw Failure(FailureCode::PathNotFound, std::string(dos_path));
    }
    return result;
}

// Outside a session (an archiver or the interpreter started from bash) a
// path that begins with '/' and whose first name the host's root holds
// (/tmp/old.zip, /home/me/bbs/) is what its Linux user typed it for: that
// host path, on the drive that holds it. Inside a session, and for a name
// the host's root does not hold, '/' is DOS's other separator and the path
// starts at the root of the current drive. Gives the drive and the host
// names down from its root.
std::optional<DriveMap::Location> HostAbsolute(std::string_view dos_path, const ParsedPath& parsed,
                                               const Session& session, const DriveMap& drives) {
    if (dos_path.empty() || dos_path[0] != '/' || !session.file().empty()) return std::nullopt;
    if (parsed.components.empty()) return std::nullopt;
    const std::string& first = parsed.components.front();
    if (first == "." || first == "..") return std::nullopt;
    // The root's listing answers for a name it saw; a hidden name, or a
    // root not listed yet, is looked at.
    bool seen = false;
    if (ListingScope* scope = ListingScope::Active(); scope != nullptr && first[0] != '.' && scope->Listed("/")) {
        const std::vector<std::string>& names = scope->Listing("/").names();
        seen = std::find(names.begin(), names.end(), first) != names.end();
    }
    std::error_code error;
    if (!seen && !fs::exists(fs::symlink_status(fs::path("/") / first, error))) return std::nullopt;
    fs::path host = "/";
    for (const std::string& component : parsed.components) host /= component;
    return drives.Locate(host.lexically_normal());
}

}  // namespace

ParsedPath ParsePath(std::string_view dos_path) {
    ParsedPath parsed;
    std::string_view rest = dos_path;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char upper = AsciiUpper(rest[0]);
        if (upper >= 'A' && upper <= 'Z') {
            parsed.drive = upper;
            rest.remove_prefix(2);
        }
    }
    parsed.absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) parsed.components.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parsed;
}

bool InsideRoot(std::string_view real, std::string_view real_root) {
    if (real_root == "/") return true;
    return real.substr(0, real_root.size()) == real_root &&
           (real.size() == real_root.size() || real[real_root.size()] == '/');
}

bool HasWildcards(std::string_view name) {
    // A plain loop: find_first_of looks each character up in the set with a
    // call of its own, and this is asked of every name of a command line.
    for (const char c : name) {
        if (c == '*' || c == '?') return true;
    }
    return false;
}

ResolvedPath Resolve(std::string_view dos_path, const Session& session, const DriveMap& drives) {
    const ParsedPath parsed = ParsePath(dos_path);
    if (dos_path.size() >= 2 && dos_path[1] == ':' && parsed.drive == 0) {
        throw Failure(FailureCode::BadFileName, std::string(dos_path));
    }
    if (const auto host = HostAbsolute(dos_path, parsed, session, drives)) {
        return ResolveComponents(host->letter, host->host_components, drives, dos_path);
    }
    const char drive = parsed.drive ? parsed.drive : session.current_drive();
    const std::vector<std::string> components = Flatten(parsed, session, drive);
    for (const auto& c : components) CheckName(c, false, dos_path);
    return ResolveComponents(drive, components, drives, dos_path);
}

std::optional<KnownPattern> KnownBareName(std::string_view dos_path, const Session& session, const DriveMap& drives) {
    ListingScope* const scope = ListingScope::Active();
    if (scope == nullptr || !IsBareName(dos_path)) return std::nullopt;
    // A name alone, in the folder the names before it lay in: a plain file
    // there gives what the whole walk of ResolvePattern gives for it.
    const ResolvedPath* folder = scope->BareFolder(session, drives);
    if (folder == nullptr) return std::nullopt;
    const FolderListing& listing = *scope->BareListing(session, drives);  // listed when it was remembered
    const std::optional<std::size_t> found = listing.Lookup(dos_path);
    if (!found || !listing.KnownRegular(*found)) return std::nullopt;
    return KnownPattern{folder, listing.AliasOf(*found)};
}

ResolvedPattern ResolvePattern(std::string_view dos_path, const Session& session, const DriveMap& drives) {
    if (std::optional<KnownPattern> known = KnownBareName(dos_path, session, drives)) {
        return {*known->folder, std::move(known->pattern)};
    }
    ListingScope* const scope = ListingScope::Active();
    const bool bare = scope != nullptr && IsBareName(dos_path);
    const ParsedPath parsed = ParsePath(dos_path);
    if (dos_path.size() >= 2 && dos_path[1] == ':' && parsed.drive == 0) {
        throw Failure(FailureCode::BadFileName, std::string(dos_path));
    }
    const char drive = parsed.drive ? parsed.drive : session.current_drive();
    const bool trailing_separator = !dos_path.empty() && (dos_path.back() == '\\' || dos_path.back() == '/');

    if (!parsed.components.empty() && !trailing_separator && HasWildcards(parsed.components.back())) {
        ParsedPath folder_part = parsed;
        std::string pattern = folder_part.components.back();
        folder_part.components.pop_back();
        CheckName(pattern, true, dos_path);
        const auto host = HostAbsolute(dos_path, folder_part, session, drives);
        const char folder_drive = host ? host->letter : drive;
        const auto components = host ? host->host_components : Flatten(folder_part, session, drive);
        for (const auto& c : components) CheckName(c, false, dos_path);
        ResolvedPath folder = ResolveFolder(folder_drive, components, drives, dos_path);
        if (!folder.exists || !IsFolder(folder.host)) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
        return {std::move(folder), AsciiUpper(pattern)};
    }

    const auto host = HostAbsolute(dos_path, parsed, session, drives);
    const char whole_drive = host ? host->letter : drive;
    const auto components = host ? host->host_components : Flatten(parsed, session, drive);
    for (const auto& c : components) CheckName(c, false, dos_path);
    if (components.empty()) return {ResolveComponents(whole_drive, components, drives, dos_path), "*.*"};
    // The folder first, then the name in it: one walk down the path, not
    // two (a command line of thousands of names goes through it for each).
    std::vector<std::string> parent(components.begin(), components.end() - 1);
    if (scope != nullptr) {
        const ResolvedPath& folder = ResolveFolderInScope(*scope, whole_drive, parent, drives, dos_path);
        if (folder.exists && IsFolder(folder.host)) {
            // A name the folder's listing shows as a plain file, no link:
            // its real path is the folder's and its name, inside the drive
            // as the folder is, and it is no folder. The pattern is its
            // alias. A folder that cannot be listed is left to the walk
            // below, which reports it as it does.
            const FolderListing* listing = nullptr;
            try {
                listing = &scope->Listing(folder.host);
            } catch (const Failure&) {}
            const std::optional<std::size_t> found = listing ? listing->Lookup(components.back()) : std::nullopt;
            if (found && listing->KnownRegular(*found)) {
                if (trailing_separator) throw Failure(FailureCode::PathNotFound, std::string(dos_path));
                if (bare) scope->RememberBareFolder(session, drives, folder);
                return {folder, listing->AliasOf(*found)};
            }
        }
    }
    ResolvedPath folder = ResolveFolder(whole_drive, parent, drives, dos_path);
    ResolvedPath whole = ResolveOneMore(folder, components.back(), drives, dos_path);
    if (whole.exists && IsFolder(whole.host)) return {std::move(whole), "*.*"};
    if (trailing_separator) throw Failure(FailureCode::PathNotFound, std::string(dos_path));

    // A single name: the pattern is its alias (matching is against aliases,
    // and a long host name would not survive the 8.3 split), or the typed
    // name when there is no such file.
    const auto cut = whole.dos.rfind('\\');
    std::string pattern = whole.dos.substr(cut + 1);
    return {std::move(folder), std::move(pattern)};
}

}  // namespace dos
