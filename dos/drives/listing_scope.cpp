#include "dos/drives/listing_scope.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "dos/drives/ascii.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"

namespace dos {

namespace {
thread_local ListingScope* active_scope = nullptr;
}  // namespace

const std::vector<std::string>& FolderListing::aliases() const {
    if (!have_aliases_) {
        aliases_ = MakeAliases(names_);
        have_aliases_ = true;
    }
    return aliases_;
}

const std::vector<FolderEntry>& FolderListing::entries() const {
    if (!have_entries_) {
        entries_ = ListFolderNamed(folder_, names_, aliases());
        have_entries_ = true;
    }
    return entries_;
}

std::optional<std::size_t> FolderListing::FindExact(std::string_view host_name) const {
    // The first few names asked for are found by a pass over the names: a
    // small job asks once or twice of a folder, and an index of every name
    // of a big one costs more than the passes. Past them the index answers
    // each in one lookup.
    if (!have_name_index_ && !many_names_ && ++exact_scans_ <= 16) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == host_name) return i;
        }
        return std::nullopt;
    }
    if (!have_name_index_) {
        exact_.Reserve(names_.size());
        for (std::size_t i = 0; i < names_.size(); ++i) exact_.Emplace(names_[i], static_cast<std::uint32_t>(i));
        have_name_index_ = true;
    }
    const std::uint32_t* at = exact_.Find(host_name);
    if (at == nullptr) return std::nullopt;
    return *at;
}

namespace {
// The names upper-cased, side by side in `keys` (made whole here, so the
// views into it stay valid), each put in `index` by its number.
// `first_wins`: of names equal when upper-cased, the one that sorts first
// keeps the key (for the host names); else the first added does.
void IndexUpper(const std::vector<std::string>& names, std::string& keys, NameIndex& index, bool first_wins) {
    std::size_t total = 0;
    for (const std::string& name : names) total += name.size();
    keys.clear();
    keys.reserve(total);
    for (const std::string& name : names) {
        for (const char c : name) keys += AsciiUpper(c);
    }
    index.Reserve(names.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view key(keys.data() + at, names[i].size());
        at += names[i].size();
        auto [number, fresh] = index.Emplace(key, static_cast<std::uint32_t>(i));
        if (!fresh && first_wins && names[i] < names[*number]) *number = static_cast<std::uint32_t>(i);
    }
}
}  // namespace

void FolderListing::IndexFolded() const {
    if (have_folded_index_) return;
    IndexUpper(names_, folded_names_, folded_, true);
    have_folded_index_ = true;
}

std::string FolderListing::AliasOf(std::size_t index) const {
    if (have_aliases_) return aliases_[index];
    const std::string& name = names_[index];
    if (IsValid83(name)) {
        if (SortsFirstOfItsSpellings(name)) return name;
        // A pass over the names for the first few; past them an index of
        // the case-folded names answers each in one lookup.
        if (!have_folded_index_ && !many_names_ && ++alias_scans_ <= 4) {
            std::string own = OwnAlias(names_, index);
            if (!own.empty()) return own;
        } else {
            IndexFolded();
            std::string upper = AsciiUpper(name);
            if (const std::uint32_t* at = folded_.Find(upper); at != nullptr && *at == index) return upper;
        }
    }
    // A long name, on the way to the current folder: for the first few, a
    // pass over the names that bear on its alias, not every alias of the
    // folder.
    if (index == generated_index_) return generated_;
    if (++alias_scans_ <= 4) {
        std::string generated = GeneratedAliasAt(names_, index);
        if (!generated.empty()) {
            generated_index_ = index;
            generated_ = generated;
            return generated;
        }
    }
    return aliases()[index];
}

unsigned char FolderListing::KindOf(const std::string& host_name) const {
    if (kinds_.size() != names_.size()) return DT_UNKNOWN;
    const std::optional<std::size_t> at = FindExact(host_name);
    return at ? kinds_[*at] : static_cast<unsigned char>(DT_UNKNOWN);
}

bool FolderListing::KnownNotLink(const std::string& host_name) const {
    if (kinds_.size() != names_.size()) return false;
    const std::optional<std::size_t> at = FindExact(host_name);
    if (!at) return false;
    const unsigned char kind = kinds_[*at];
    return kind != DT_UNKNOWN && kind != DT_LNK;
}

bool FolderListing::KnownRegular(std::size_t index) const {
    return kinds_.size() == names_.size() && index < kinds_.size() && kinds_[index] == DT_REG;
}

std::optional<std::size_t> FolderListing::Lookup(std::string_view component) const {
    if (const std::optional<std::size_t> exact = FindExact(component)) return exact;
    // Names typed as they are on the host need no case-folded index.
    IndexFolded();
    const std::string upper = AsciiUpper(component);
    if (const std::uint32_t* at = folded_.Find(upper)) return *at;
    if (!have_alias_index_) {
        IndexUpper(aliases(), folded_aliases_, by_alias_, false);
        have_alias_index_ = true;
    }
    if (const std::uint32_t* at = by_alias_.Find(upper)) return *at;
    return std::nullopt;
}

std::span<const std::size_t> FolderListing::EntriesNamed(std::string_view name) const {
    if (!have_entry_index_) {
        // Each name and alias, upper-cased, numbered as it first comes; the
        // entries of each number then lie side by side in one array, in
        // ascending order. (A vector of entries for each name cost an
        // allocation a name: thousands of names alone on a command line.)
        const std::vector<FolderEntry>& all = entries();
        std::size_t total = 0;
        for (const FolderEntry& entry : all) total += entry.host_name.size() + entry.alias.size();
        entry_keys_.clear();
        entry_keys_.reserve(total);
        const auto upper_key = [this](const std::string& text) {
            const std::size_t at = entry_keys_.size();
            for (const char c : text) entry_keys_ += AsciiUpper(c);
            return std::string_view(entry_keys_.data() + at, text.size());
        };
        std::vector<std::pair<std::size_t, std::size_t>> named;  // (number, entry)
        named.reserve(all.size() + all.size() / 4);
        name_numbers_.Reserve(all.size());
        const auto number_of = [this](std::string_view key) {
            return *name_numbers_.Emplace(key, static_cast<std::uint32_t>(name_numbers_.size())).first;
        };
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string_view host = upper_key(all[i].host_name);
            const std::string_view alias = upper_key(all[i].alias);
            if (alias != host) named.emplace_back(number_of(alias), i);
            named.emplace_back(number_of(host), i);
        }
        name_starts_.assign(name_numbers_.size() + 1, 0);
        for (const auto& [number, entry] : named) ++name_starts_[number + 1];
        for (std::size_t n = 0; n < name_numbers_.size(); ++n) name_starts_[n + 1] += name_starts_[n];
        std::vector<std::size_t> next(name_starts_.begin(), name_starts_.end() - 1);
        named_entries_.resize(named.size());
        for (const auto& [number, entry] : named) named_entries_[next[number]++] = entry;
        have_entry_index_ = true;
    }
    const std::uint32_t* number = name_numbers_.Find(AsciiUpper(name));
    if (number == nullptr) return {};
    const std::size_t from = name_starts_[*number];
    return {named_entries_.data() + from, name_starts_[*number + 1] - from};
}

std::optional<std::vector<FolderEntry>> FolderListing::FewEntriesNamed(std::string_view name) const {
    if (have_entries_ || many_names_ || name.find('~') != std::string_view::npos || ++few_entry_scans_ > 8) {
        return std::nullopt;
    }
    // Without a '~' the name is no made-up alias: the entries it names are
    // those whose host name is it without regard to case (an 8.3 alias is
    // its host name upper-cased).
    std::vector<std::string> named, named_aliases;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!EqualsNoCase(names_[i], name)) continue;
        named.push_back(names_[i]);
        named_aliases.push_back(AliasOf(i));
    }
    return StatListedNames(folder_, named, named_aliases);
}

const FolderEntry* FolderListing::EntryOf(const std::string& host_name) const {
    if (!have_host_index_) {
        const std::vector<FolderEntry>& all = entries();
        entry_by_host_.Reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            entry_by_host_.Emplace(all[i].host_name, static_cast<std::uint32_t>(i));
        have_host_index_ = true;
    }
    const std::uint32_t* at = entry_by_host_.Find(host_name);
    return at == nullptr ? nullptr : &entries()[*at];
}

ListingScope::ListingScope() : outermost_(active_scope == nullptr) {
    if (outermost_) active_scope = this;
}

ListingScope::~ListingScope() {
    if (outermost_) active_scope = nullptr;
}

ListingScope* ListingScope::Active() { return active_scope; }

// A nested scope hands out the outer one's listings, so a folder is still
// listed once.
ListingScope& ListingScope::Owner() { return !outermost_ && active_scope != nullptr ? *active_scope : *this; }

std::optional<std::string> ListingScope::RealPath(const std::filesystem::path& path) {
    return Owner().RealPathOf(path.native());
}

std::optional<std::string> ListingScope::RealPathOf(const std::string& path) {
    if (auto it = real_paths_.find(path); it != real_paths_.end()) return it->second;
    std::optional<std::string> real;
    // The name and its folder by the text ("/a/b": "/a" and "b"), without
    // a path object worked out for each folder on the way up.
    const std::size_t slash = path.rfind('/');
    const bool plain = !path.empty() && path[0] == '/' && slash != std::string::npos && slash + 1 < path.size() &&
                       path.compare(slash + 1, std::string::npos, ".") != 0 &&
                       path.compare(slash + 1, std::string::npos, "..") != 0;
    const std::string name = plain ? path.substr(slash + 1) : std::string();
    const std::string parent = plain ? (slash == 0 ? std::string("/") : path.substr(0, slash)) : std::string();
    // A name its folder's listing saw as no link needs no lstat of its own.
    auto listed = plain ? folders_.find(parent) : folders_.end();
    if (listed != folders_.end() && listed->second->KnownNotLink(name)) {
        // Worked out again from the folder's when asked again: thousands of
        // names need not be held for it.
        const std::optional<std::string> folder = RealPathOf(parent);
        if (!folder) return std::nullopt;
        return *folder == "/" ? "/" + name : *folder + "/" + name;
    }
    struct stat st {};
    // A name KnownOwnAlias looked at already: its mode as lstat gave it.
    auto seen = modes_seen_.find(path);
    if (seen != modes_seen_.end()) st.st_mode = seen->second;
    if (plain && (seen != modes_seen_.end() || ::lstat(path.c_str(), &st) == 0) && !S_ISLNK(st.st_mode)) {
        if (const std::optional<std::string> folder = RealPathOf(parent)) {
            real = *folder == "/" ? "/" + name : *folder + "/" + name;
        }
    } else if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        // Allocated rather than a PATH_MAX buffer in this frame: the lookup
        // recurses once for each folder of the path, and each frame's
        // buffer cost a fresh page of stack.
        real = std::string(resolved);
        std::free(resolved);
    }
    real_paths_.emplace(path, real);
    return real;
}

bool ListingScope::IsFolder(const std::filesystem::path& path) {
    ListingScope& owner = Owner();
    const std::string& key = path.native();
    if (auto it = owner.folders_seen_.find(key); it != owner.folders_seen_.end()) return it->second;
    // From the listing of its folder when that is at hand (the entry's kind
    // follows links, as stat does). A folder is held, asked about again for
    // every name in it; the many files are not.
    const std::string name = path.filename().string();
    auto listed = owner.folders_.find(path.parent_path().string());
    if (listed != owner.folders_.end() && !name.empty() && name[0] != '.') {
        const FolderListing& listing = *listed->second;
        if (listing.have_entries_) {
            if (const FolderEntry* entry = listing.EntryOf(name)) {
                if (entry->is_dir) owner.folders_seen_.emplace(key, true);
                return entry->is_dir;
            }
        } else {
            // The kind getdents gave answers without a stat of every entry
            // of the folder; a link, or a file system that does not say,
            // takes the stat below.
            const unsigned char kind = listing.KindOf(name);
            if (kind == DT_DIR) {
                owner.folders_seen_.emplace(key, true);
                return true;
            }
            if (kind != DT_UNKNOWN && kind != DT_LNK) return false;
        }
    }
    if (auto seen = owner.modes_seen_.find(key); seen != owner.modes_seen_.end() && !S_ISLNK(seen->second)) {
        const bool folder = S_ISDIR(seen->second);
        owner.folders_seen_.emplace(key, folder);
        return folder;
    }
    struct stat st {};
    const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    owner.folders_seen_.emplace(key, folder);
    return folder;
}

bool ListingScope::KnownOwnAlias(const std::filesystem::path& host_folder, const std::string& name) {
    // The host's root holds a few dozen names: one listing of it takes
    // fewer calls than the spellings of a name such as "tmp" (seven).
    if (host_folder.native() == "/") return false;
    ListingScope& owner = Owner();
    // Names hold no '\0'.
    std::string key = host_folder.native();
    key += '\0';
    key += name;
    if (auto it = owner.own_aliases_.find(key); it != owner.own_aliases_.end()) return it->second;
    unsigned mode = 0;
    const bool own = dos::KnownOwnAlias(host_folder, name, &mode);
    owner.own_aliases_.emplace(std::move(key), own);
    if (mode != 0) owner.modes_seen_.emplace((host_folder / name).native(), mode);
    return own;
}

const std::vector<DriveEntry>& ListingScope::Drives(const DriveMap& drives) {
    ListingScope& owner = Owner();
    auto it = owner.drive_entries_.find(drives.folder().native());
    if (it == owner.drive_entries_.end())
        it = owner.drive_entries_.emplace(drives.folder().native(), drives.List()).first;
    return it->second;
}

std::filesystem::path ListingScope::DriveRoot(const DriveMap& drives, char letter) {
    const char upper = AsciiUpper(letter);
    for (const DriveEntry& drive : Drives(drives)) {
        if (drive.letter != upper) continue;
        if (!drive.ready) throw Failure(FailureCode::DiskNotReady, std::string(1, upper) + ":");
        return drive.target;
    }
    return drives.Root(letter);  // no such drive: throws as it does
}

const std::vector<std::pair<char, std::filesystem::path>>& ListingScope::RealDriveRoots(const DriveMap& drives) {
    ListingScope& owner = Owner();
    auto it = owner.real_drive_roots_.find(drives.folder().native());
    if (it == owner.real_drive_roots_.end()) {
        std::vector<std::pair<char, std::filesystem::path>> roots;
        for (const DriveEntry& drive : Drives(drives)) {
            if (!drive.ready) continue;
            if (const std::optional<std::string> real = owner.RealPath(drive.target))
                roots.emplace_back(drive.letter, *real);
        }
        it = owner.real_drive_roots_.emplace(drives.folder().native(), std::move(roots)).first;
    }
    return it->second;
}

namespace {
std::string ResolutionKey(const DriveMap& drives, char letter, const std::vector<std::string>& components) {
    // Components come from C strings: '\0' cannot be part of one.
    const std::uintptr_t map = reinterpret_cast<std::uintptr_t>(&drives);
    std::string key(reinterpret_cast<const char*>(&map), sizeof map);
    key += letter;
    for (const std::string& component : components) {
        key += '\0';
        key += component;
    }
    return key;
}
}  // namespace

const ResolvedPath* ListingScope::KnownResolution(const DriveMap& drives, char letter,
                                                  const std::vector<std::string>& components) {
    ListingScope& owner = Owner();
    auto it = owner.resolutions_.find(ResolutionKey(drives, letter, components));
    return it == owner.resolutions_.end() ? nullptr : &it->second;
}

const ResolvedPath& ListingScope::RememberResolution(const DriveMap& drives, char letter,
                                                     const std::vector<std::string>& components,
                                                     ResolvedPath resolved) {
    return Owner().resolutions_.emplace(ResolutionKey(drives, letter, components), std::move(resolved)).first->second;
}

const ResolvedPath* ListingScope::BareFolder(const Session& session, const DriveMap& drives) {
    for (const Bare& bare : Owner().bare_folders_) {
        if (bare.session == &session && bare.drives == &drives) return bare.folder;
    }
    return nullptr;
}

const FolderListing* ListingScope::BareListing(const Session& session, const DriveMap& drives) {
    for (Bare& bare : Owner().bare_folders_) {
        if (bare.session != &session || bare.drives != &drives) continue;
        if (bare.listing == nullptr) bare.listing = &Listing(bare.folder->host);
        return bare.listing;
    }
    return nullptr;
}

void ListingScope::RememberBareFolder(const Session& session, const DriveMap& drives, const ResolvedPath& folder) {
    if (BareFolder(session, drives) == nullptr) Owner().bare_folders_.push_back({&session, &drives, &folder});
}

bool ListingScope::Listed(const std::filesystem::path& host_folder) {
    ListingScope& owner = Owner();
    auto it = owner.folders_.find(host_folder.native());
    return it != owner.folders_.end() && it->second != nullptr;
}

const FolderListing& ListingScope::Listing(const std::filesystem::path& host_folder) {
    ListingScope& owner = Owner();
    if (&owner != this) return owner.Listing(host_folder);
    if (auto it = folders_.find(host_folder.native()); it != folders_.end() && it->second) return *it->second;
    std::unique_ptr<FolderListing>& slot = folders_[host_folder.native()];
    if (!slot) {
        auto listing = std::make_unique<FolderListing>();
        listing->folder_ = host_folder;
        listing->names_ = VisibleNames(host_folder, &listing->kinds_);
        listing->many_names_ = many_names_;
        slot = std::move(listing);
    }
    return *slot;
}

void ListingScope::ExpectManyNames() {
    ListingScope& owner = Owner();
    owner.many_names_ = true;
    for (auto& [path, listing] : owner.folders_) {
        if (listing) listing->many_names_ = true;
    }
}

}  // namespace dos
