#pragma once
// 8.3 aliases of host names. A name that already is a valid 8.3 name is its
// own alias, upper-cased; any other gets one the way Windows makes them: the
// first six valid characters of the base, "~N", the first three of the
// extension; invalid characters become '_'. N is assigned in sorted order of
// the folder's names, skipping every alias already taken, so the alias of a
// name is stable while the folder does not change and no two collide.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

bool IsValid83(std::string_view name);

struct FolderEntry {
    std::string host_name;  // as on the host (UTF-8)
    std::string alias;      // "LONGNA~1.TXT", "README"
    bool is_dir;
    std::uint64_t size;
    std::filesystem::file_time_type mtime;
    // What the listing's stat saw (a link's target; a dangling link
    // itself); 0 when the entry went before it could be looked at.
    std::uint32_t mode = 0;
};

// Aliases for a set of names of one folder, in the order given.
std::vector<std::string> MakeAliases(const std::vector<std::string>& host_names);
// The alias MakeAliases gives host_names[index], when that is the name
// itself upper-cased: an 8.3 name no other name equal to it without regard
// to case sorts before. Empty when the whole folder's aliases are needed.
std::string OwnAlias(const std::vector<std::string>& host_names, std::size_t index);
// True when no other spelling of `name` (its ASCII letters in other cases)
// sorts before it: it holds no lower-case letter.
bool SortsFirstOfItsSpellings(std::string_view name);
// True when `name` is in `host_folder` as typed and is its own alias there,
// found without listing the folder: an 8.3 name whose few spellings in
// other cases that sort before it are all absent (on a file system that
// ignores case one of them is found, and the answer is false). False
// whenever this cannot be told so; the folder's listing tells then.
// `mode`, when given, gets the lstat mode of the name where it was looked
// at and found (0 where it was not).
bool KnownOwnAlias(const std::filesystem::path& host_folder, const std::string& name, unsigned* mode = nullptr);
// The alias MakeAliases gives host_names[index], worked out from the
// names that bear on it (the 8.3 names and the names of the same base and
// extension), in one pass; empty when nine or more names alike come before
// it, or their aliases run past ~9.
std::string GeneratedAliasAt(const std::vector<std::string>& host_names, std::size_t index);
// MakeAliases(host_names)[index], without working out the whole folder's
// aliases where the name is its own or few names are alike.
std::string AliasAt(const std::vector<std::string>& host_names, std::size_t index);

// The visible host names of a folder (no dot-files), in no order.
// Throws Failure on host errors. `kinds`, when given, gets each name's
// d_type (DT_UNKNOWN where the file system does not say).
std::vector<std::string> VisibleNames(const std::filesystem::path& host_folder,
                                      std::vector<unsigned char>* kinds = nullptr);

// The visible entries of a host folder (no dot-files, no "." or ".."),
// sorted by alias. Links are followed (a link to a folder is a folder); a
// dangling link, or an entry that cannot be looked at, is a file of size 0.
// Throws Failure on host errors.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& host_folder);
// The same for names already read from the folder and their aliases
// (MakeAliases of those names, in the same order).
std::vector<FolderEntry> ListFolderNamed(const std::filesystem::path& host_folder,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& aliases);
// ListFolderNamed for a few names of a folder just listed, so known to be
// readable: each name looked at by its path, without the folder opened
// again for it.
std::vector<FolderEntry> StatListedNames(const std::filesystem::path& host_folder,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& aliases);

// Splits an alias into its name (up to 8) and extension (up to 3).
struct SplitName {
    std::string name;
    std::string ext;
};
SplitName Split83(std::string_view alias);

}  // namespace dos
