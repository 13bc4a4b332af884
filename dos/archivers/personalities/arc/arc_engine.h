#pragma once
// What pkpak, pkunpak and pak do to an ARC or PAK archive, apart from how
// their command lines spell it. Each operation prints its progress per
// member, reports every failure by name and returns what it came to: Done
// only when everything asked was done.
#include "dos/drives/archiver_status.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/common/extract_target.h"

namespace zkarc::arcp {

struct Flavour {
    const char* program;            // "PKPAK", "PKUNPAK", "PAK"
    const char* default_extension;  // ".ARC" or ".PAK"
    bool pak_methods = false;       // crushed (10) among the methods written
};

struct ReadRequest {
    std::string archive;               // DOS path as typed
    std::vector<std::string> members;  // names or wildcards; empty: all
    std::string target;                // DOS folder; empty: the current directory
    OverwriteMode overwrite = OverwriteMode::Ask;
};

enum class AddMode { Add, Move, Update, Freshen };

struct WriteRequest {
    std::string archive;
    std::vector<std::string> files;  // file patterns, or member names for Delete
    AddMode mode = AddMode::Add;
    std::optional<std::uint8_t> only_method;  // hidden switch: force one method
    bool distill = false;                     // PAK: distilled (11) among the methods tried
};

Outcome List(const Flavour& flavour, const ReadRequest& request);
Outcome Test(const Flavour& flavour, const ReadRequest& request);
Outcome Extract(const Flavour& flavour, const ReadRequest& request);
Outcome Print(const Flavour& flavour, const ReadRequest& request);
Outcome Add(const Flavour& flavour, const WriteRequest& request);
Outcome Delete(const Flavour& flavour, const WriteRequest& request);

// "--method=N" (N one of 2 3 4 8 9): true and `method` set when `arg` is it.
bool ParseMethodSwitch(const std::string& arg, std::optional<std::uint8_t>& method);

}  // namespace zkarc::arcp

namespace zkarc::arcp {
// True when the DOS path names a folder that exists, or ends in '\', '/'
// or ':' (a target, whether or not it exists).
bool NamesFolder(const std::string& dos_path);
}  // namespace zkarc::arcp
