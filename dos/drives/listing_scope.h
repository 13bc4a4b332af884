#pragma once
// One run of an archiver looks at the same folders again and again: every
// name on its command line is resolved component by component and then
// matched in its folder. Listing a folder of n files for each of k names
// costs k * n; a ListingScope lists each folder once for as long as it
// lives, works out its aliases once, and finds a name by one lookup.
//
// While a scope lives on a thread, path resolution on that thread (Resolve,
// ResolvePattern) uses its listings. A scope is for a stretch of work that
// changes neither the folders it reads nor the session it resolves names
// against (expanding the file names of a command line); a scope opened
// while another lives on the thread adds nothing and the outer one stays
// in charge.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/drives/alias.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/name_index.h"

namespace dos {

class DriveMap;
struct DriveEntry;
class Session;

class FolderListing {
public:
    FolderListing() = default;
    // Its indexes point into its own names.
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The host names as VisibleNames gives them, and their aliases.
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::string>& aliases() const;
    // aliases()[index], without working out every alias of the folder when
    // the name is its own alias (an 8.3 name, first of those equal to it
    // without regard to case).
    std::string AliasOf(std::size_t index) const;
    // ListFolder's view: sorted by alias, with sizes, times and kinds.
    const std::vector<FolderEntry>& entries() const;
    // Index into names() of the host name a path component names: the exact
    // name, else the first in sorted order equal without regard to case,
    // else the name whose alias it is. The rules of Resolve.
    std::optional<std::size_t> Lookup(std::string_view component) const;
    // Indexes into entries(), ascending, of the entries whose host name or
    // alias equals `name` without regard to ASCII case.
    std::span<const std::size_t> EntriesNamed(std::string_view name) const;
    // The same entries themselves, in the same order, for the first few
    // names asked while the folder's entries are not yet made: only the
    // files so named are looked at (a name or two in a folder of 100,000).
    // Nothing when the entries are made, past the first few names, or for
    // a name with a '~' (which may be a made-up alias: only the whole
    // folder's aliases tell whose).
    std::optional<std::vector<FolderEntry>> FewEntriesNamed(std::string_view name) const;
    // The entry of exactly this host name, if the folder holds it.
    const FolderEntry* EntryOf(const std::string& host_name) const;
    // True when the listing saw this exact host name and it was no link;
    // false when it is one or the listing cannot say.
    bool KnownNotLink(const std::string& host_name) const;
    // True when names()[index] was a regular file, no link, when listed;
    // false when it is anything else or the listing cannot say.
    bool KnownRegular(std::size_t index) const;
    // The d_type the listing saw for this exact host name; DT_UNKNOWN when
    // it holds no such name or cannot say.
    unsigned char KindOf(const std::string& host_name) const;

private:
    friend class ListingScope;
    std::optional<std::size_t> FindExact(std::string_view host_name) const;
    void IndexFolded() const;
    std::filesystem::path folder_;
    std::vector<std::string> names_;
    std::vector<unsigned char> kinds_;  // d_type of each of names_
    mutable std::vector<std::string> aliases_;
    mutable bool have_aliases_ = false;
    mutable std::vector<FolderEntry> entries_;
    mutable bool have_entries_ = false;
    // The indexes view names_ and entries_, which stay as they were made,
    // and upper-cased copies of names in one string each, made whole
    // before they are viewed.
    mutable NameIndex exact_;
    mutable std::string folded_names_, folded_aliases_;
    mutable NameIndex folded_, by_alias_;
    mutable bool have_name_index_ = false, have_folded_index_ = false, have_alias_index_ = false;
    mutable unsigned alias_scans_ = 0, exact_scans_ = 0, few_entry_scans_ = 0;
    // Many names are to be asked: the indexes at once, no passes first.
    bool many_names_ = false;
    // The last alias worked out alone (a folder on the way to the current
    // one is asked for the same name again and again).
    mutable std::size_t generated_index_ = static_cast<std::size_t>(-1);
    mutable std::string generated_;
    mutable std::string entry_keys_;
    mutable NameIndex name_numbers_;
    mutable std::vector<std::size_t> name_starts_, named_entries_;
    mutable bool have_entry_index_ = false;
    mutable NameIndex entry_by_host_;
    mutable bool have_host_index_ = false;
};

class ListingScope {
public:
    ListingScope();
    ~ListingScope();
    ListingScope(const ListingScope&) = delete;
    ListingScope& operator=(const ListingScope&) = delete;

    // The folder's listing, made on first use. Throws Failure as
    // VisibleNames does.
    const FolderListing& Listing(const std::filesystem::path& host_folder);
    // True when the folder's listing is at hand already.
    bool Listed(const std::filesystem::path& host_folder);

    // realpath(3) and "is a folder", remembered for the scope: every name
    // of a command line goes through the same folders. A name in a folder
    // already listed is answered from the listing; one that is no link
    // takes its folder's real path (one lstat instead of a readlink per
    // component).
    std::optional<std::string> RealPath(const std::filesystem::path& path);
    bool IsFolder(const std::filesystem::path& path);
    // dos::KnownOwnAlias, remembered: the folders on the way to the current
    // one are asked about for it, for the archive and for the files.
    bool KnownOwnAlias(const std::filesystem::path& host_folder, const std::string& name);
    // DriveMap::RealRoots, remembered per map folder; the real roots found
    // by RealPath, so the folders on the way to them are known after.
    const std::vector<std::pair<char, std::filesystem::path>>& RealDriveRoots(const class DriveMap& drives);
    // DriveMap::Root, answered from the map's links as DriveMap::List read
    // them (once per map folder).
    std::filesystem::path DriveRoot(const class DriveMap& drives, char letter);
    // A folder's resolution from a drive and its components, remembered
    // per map (successes only): thousands of names in one folder walk
    // down to it once.
    const ResolvedPath* KnownResolution(const DriveMap& drives, char letter,
                                        const std::vector<std::string>& components);
    const ResolvedPath& RememberResolution(const DriveMap& drives, char letter,
                                           const std::vector<std::string>& components, ResolvedPath resolved);
    // The folder a name alone ("README.TXT": no drive, no folder) lies in
    // for a session and a map, once resolved: the current directory of
    // the current drive.
    const ResolvedPath* BareFolder(const Session& session, const DriveMap& drives);
    void RememberBareFolder(const Session& session, const DriveMap& drives, const ResolvedPath& folder);
    // That folder's listing, found by path once and then handed out at
    // once; null when no folder is remembered.
    const FolderListing* BareListing(const Session& session, const DriveMap& drives);

    // Many names are to be looked up (a command line of more than a few):
    // each folder answers from its indexes from the first question on,
    // without the passes over its names that spare a small job the
    // indexes of a big folder.
    void ExpectManyNames();

    // The scope in charge on this thread, if any.
    static ListingScope* Active();

private:
    ListingScope& Owner();
    std::optional<std::string> RealPathOf(const std::string& path);
    bool outermost_;
    std::unordered_map<std::string, std::optional<std::string>> real_paths_;
    std::unordered_map<std::string, bool> folders_seen_;
    std::unordered_map<std::string, bool> own_aliases_;
    // lstat modes seen on the way (by KnownOwnAlias), by path.
    std::unordered_map<std::string, unsigned> modes_seen_;
    // The map's drives as DriveMap::List read them, per map folder.
    const std::vector<DriveEntry>& Drives(const DriveMap& drives);
    std::unordered_map<std::string, std::vector<DriveEntry>> drive_entries_;
    std::unordered_map<std::string, std::unique_ptr<FolderListing>> folders_;
    std::unordered_map<std::string, std::vector<std::pair<char, std::filesystem::path>>> real_drive_roots_;
    std::unordered_map<std::string, ResolvedPath> resolutions_;
    struct Bare {
        const Session* session;
        const DriveMap* drives;
        const ResolvedPath* folder;
        const FolderListing* listing = nullptr;
    };
    std::vector<Bare> bare_folders_;
    bool many_names_ = false;
};

}  // namespace dos
