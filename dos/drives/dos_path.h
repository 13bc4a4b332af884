#pragma once
// DOS paths on the host. A DOS path is an optional drive letter and colon,
// components separated by '\' (or '/'), '.' and '..'. Text is UTF-8 inside
// our programs (argv, stdio and files are UTF-8; the front end converts its
// code page 437 text at the boundary).
//
// Resolving:
//  - a relative path starts at the drive's current directory (Session);
//  - '..' never climbs above the drive's root (C:\.. is C:\);
//  - a component matches a host name without regard to case, or by its 8.3
//    alias; an exact host name wins over a case-folded one, which wins over
//    an alias;
//  - a missing last component is used as given (a file being created);
//    a missing component before it is failure 76;
//  - names beginning with '.' on the host are hidden: never matched, and a
//    typed component beginning with '.' (other than '.' and '..') is
//    failure 64, so no file is ever created over a hidden one;
//  - the result never lies outside the drive's root: a link that leads out
//    of the drive is not followed (failure 76).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

class DriveMap;
class Session;

struct ParsedPath {
    char drive = 0;                       // 'A'..'Z', or 0 when the path names none
    bool absolute = false;                // begins with '\' or '/' after the drive
    std::vector<std::string> components;  // as typed, '.' and '..' kept
};
ParsedPath ParsePath(std::string_view dos_path);

struct ResolvedPath {
    char drive;                  // 'A'..'Z'
    std::string dos;             // canonical absolute DOS path: "C:\DATA\FOO.ZIP"
    std::filesystem::path host;  // the host path
    bool exists;                 // the last component exists on the host
};

// Throws Failure: 68 no such drive, 71 drive not ready, 76 path not found,
// 64 bad file name (a component with characters DOS cannot have).
ResolvedPath Resolve(std::string_view dos_path, const Session& session, const DriveMap& drives);

// A path whose last component may hold wildcards ("C:\DATA\*.TXT"): the
// resolved folder and the pattern ("*.TXT", upper-cased), or the whole path
// as a folder with pattern "*.*" when it names an existing folder. A last
// component without wildcards naming a file gives that file's alias as the
// pattern (a long host name would not survive the 8.3 split); a missing one
// gives the typed name upper-cased. Failure 76 when the folder is missing.
struct ResolvedPattern {
    ResolvedPath folder;
    std::string pattern;
};
ResolvedPattern ResolvePattern(std::string_view dos_path, const Session& session, const DriveMap& drives);

// While a ListingScope lives: ResolvePattern's answer for a name alone
// ("README.TXT") that names a plain file in the folder the names before it
// lay in, with that folder held by the scope (no copy of it); nothing when
// ResolvePattern has to be asked.
struct KnownPattern {
    const ResolvedPath* folder;
    std::string pattern;
};
std::optional<KnownPattern> KnownBareName(std::string_view dos_path, const Session& session, const DriveMap& drives);

bool HasWildcards(std::string_view name);

// Whether the real path `real` lies in the real folder `real_root` (the
// folder itself included): a prefix that ends where a component ends.
bool InsideRoot(std::string_view real, std::string_view real_root);

}  // namespace dos
