#include "dos/archivers/common/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "dos/archivers/common/dos_time.h"
#include "dos/drives/alias.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/failure.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/wildcard.h"

namespace zkarc {
namespace {

// Read-only when the owner may not write; every file carries the archive bit,
// as a file on a DOS disk that was never backed up would.
std::uint8_t DosAttributes(mode_t mode, bool is_dir) {
    std::uint8_t attributes = is_dir ? 0x10 : 0x20;
    if ((mode & S_IWUSR) == 0) attributes |= 0x01;
    return attributes;
}

struct Walker {
    ExpandResult& result;
    // A folder entry named by two specs goes in once; two names of one file
    // (hard links) are two entries.
    std::set<std::tuple<dev_t, ino_t, std::string>>& seen;
    bool recurse;
    dos::ListingScope& listings;
    std::set<std::pair<dev_t, ino_t>> walked{};
    // What each folder is, looked up once for all the names that lead to it.
    std::unordered_map<std::string, std::optional<struct stat>> folder_infos{};
    // The folder the name before was found in and what was found of it: a
    // command line of thousands of names alone asks of one folder again and
    // again.
    struct {
        std::string folder;
        const struct stat* info = nullptr;
        const dos::FolderListing* listing = nullptr;
    } last{};

    const struct stat* FolderInfo(const std::filesystem::path& folder) {
        if (auto known = folder_infos.find(folder.native()); known != folder_infos.end()) {
            return known->second ? &*known->second : nullptr;
        }
        auto [it, added] = folder_infos.try_emplace(folder.native());
        if (added) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0) it->second = info;
        }
        return it->second ? &*it->second : nullptr;
    }

    // Returns how many entries matched.
    std::size_t Walk(const std::filesystem::path& folder, const std::string& pattern, const std::string& prefix) {
        const bool again = last.listing != nullptr && folder.native() == last.folder;
        const struct stat* known = again ? last.info : FolderInfo(folder);
        if (known == nullptr) return 0;
        const struct stat folder_info = *known;
        // A link back up the tree would make the walk endless: each folder
        // is walked once.
        if (recurse && !walked.insert({folder_info.st_dev, folder_info.st_ino}).second) return 0;
        std::size_t added = 0;
        const dos::FolderListing& listing = again ? *last.listing : listings.Listing(folder);
        if (!again) {
            last.folder = folder.native();
            last.info = known;
            last.listing = &listing;
        }
        const bool wildcards = dos::HasWildcards(pattern);
        // A name or two in a big folder: only their entries are looked at,
        // not every file of the folder.
        if (!wildcards && !recurse) {
            if (const auto few = listing.FewEntriesNamed(pattern)) {
                for (const dos::FolderEntry& entry : *few) {
                    if (!entry.is_dir) added += Add(folder / entry.host_name, folder_info, entry, prefix);
                }
                return added;
            }
        }
        const std::vector<dos::FolderEntry>& entries = listing.entries();
        if (wildcards) {
            for (const auto& entry : entries) {
                if (entry.is_dir || !dos::WildcardMatch(pattern, entry.alias)) continue;
                added += Add(folder / entry.host_name, folder_info, entry, prefix);
            }
        } else {
            // One name is one lookup, not a pass over the folder: a command
            // line of thousands of names stays linear.
            for (const std::size_t i : listing.EntriesNamed(pattern)) {
                const dos::FolderEntry& entry = entries[i];
                if (entry.is_dir) continue;
                added += Add(folder / entry.host_name, folder_info, entry, prefix);
            }
        }
        if (!recurse) return added;
        // PKZIP -r and LHarc -r apply the pattern in every folder below, so a
        // folder is walked whatever its own name is.
        for (const auto& entry : entries) {
            if (!entry.is_dir) continue;
            std::string below = prefix + entry.host_name + "/";
            const std::size_t first_inside = result.files.size();
            std::size_t inner = Walk(folder / entry.host_name, pattern, below);
            if (inner > 0) added += Add(folder / entry.host_name, folder_info, entry, prefix, first_inside);
            added += inner;
        }
        return added;
    }

    // before: an index into result.files from which the folder's own
    // contents were added; the folder goes in before them.
    std::size_t Add(const std::filesystem::path& host, const struct stat& folder_info, const dos::FolderEntry& entry,
                    const std::string& prefix, std::optional<std::size_t> before = std::nullopt) {
        // As the listing saw it a moment ago (a file gone since then fails
        // when it is read); one that went before it was looked at, or a
        // dangling link, is not there.
        if (entry.mode == 0 || S_ISLNK(entry.mode)) return 0;
        // Matched, though an earlier spec may already have given this file.
        if (!seen.insert({folder_info.st_dev, folder_info.st_ino, entry.host_name}).second) return 1;
        InputFile file;
        file.host = host;
        file.member_name = prefix + entry.host_name;
        file.alias = entry.alias;
        file.is_dir = entry.is_dir;
        file.special = !entry.is_dir && !S_ISREG(entry.mode);
        file.size = entry.is_dir ? 0 : entry.size;
        file.dos_datetime = ToDosDateTime(entry.mtime);
        file.dos_attributes = DosAttributes(entry.mode, entry.is_dir);
        if (before) {
            // A folder goes before its contents, so a reader that creates
            // folders as it meets them sees the parent first.
            auto position =
                std::find_if(result.files.begin() + static_cast<std::ptrdiff_t>(*before), result.files.end(),
                             [&](const InputFile& f) { return f.member_name.starts_with(file.member_name + "/"); });
            result.files.insert(position, std::move(file));
        } else {
            result.files.push_back(std::move(file));
        }
        return 1;
    }
};

}  // namespace

ExpandResult ExpandSpecs(const std::vector<std::string>& specs, const dos::Session& session,
                         const dos::DriveMap& drives, bool recurse) {
    ExpandResult result;
    std::set<std::tuple<dev_t, ino_t, std::string>> seen;
    // Each folder is listed once for all the specs, and the specs' own
    // paths are resolved from the same listings.
    dos::ListingScope listings;
    // Past a few names, each folder's indexes pay for themselves.
    if (specs.size() > 16) listings.ExpectManyNames();
    Walker walker{result, seen, recurse, listings};
    for (const auto& spec : specs) {
        std::size_t added = 0;
        try {
            // Thousands of names alone in one folder: each found there
            // without a copy of the folder's resolution.
            if (const std::optional<dos::KnownPattern> known = dos::KnownBareName(spec, session, drives)) {
                added = walker.Walk(known->folder->host, known->pattern, "");
            } else {
                dos::ResolvedPattern resolved = dos::ResolvePattern(spec, session, drives);
                if (!listings.IsFolder(resolved.folder.host)) {
                    result.unmatched.push_back(spec);
                    continue;
                }
                added = walker.Walk(resolved.folder.host, resolved.pattern, "");
            }
        } catch (const dos::Failure& failure) {
            result.failures.push_back(spec + ": " + failure.what());
        }
        if (added == 0) result.unmatched.push_back(spec);
    }
    return result;
}

int OpenInputFile(const std::filesystem::path& host, std::uint64_t& size, std::string& error) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = kNotRegularFile;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

std::vector<bool> MembersToDelete(
    const std::vector<std::string>& member_names, const std::vector<std::string>& patterns,
    const std::function<bool(const std::string& pattern, const std::string& member_name)>& matches) {
    std::vector<bool> taken(member_names.size(), false);
    const auto slashes = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    for (const std::string& pattern : patterns) {
        if (dos::HasWildcards(pattern)) {
            for (std::size_t i = 0; i < member_names.size(); ++i) {
                if (matches(pattern, member_names[i])) taken[i] = true;
            }
            continue;
        }
        const std::string wanted = slashes(pattern);
        std::optional<std::size_t> one;
        for (std::size_t i = 0; i < member_names.size() && !one; ++i) {
            const std::string name = slashes(member_names[i]);
            const std::size_t cut = name.find_last_of('/');
            if (name == wanted || (cut != std::string::npos && name.substr(cut + 1) == wanted)) one = i;
        }
        for (std::size_t i = 0; i < member_names.size() && !one; ++i) {
            if (matches(pattern, member_names[i])) one = i;
        }
        if (one) taken[*one] = true;
    }
    return taken;
}

}  // namespace zkarc
