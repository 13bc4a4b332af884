#pragma once
// What the convert command checks before it deletes a source archive, as
// pure functions over the archivers' own listings (their list output,
// redirected into a work file) and the files the extract step left in the
// scratch folder. The listings of all four archivers put their members
// between two rules of '-' or '=' characters; a long name may stand alone
// on its line with the member's figures on the next one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/archive_kinds.h"

namespace commands {

// The archiver's test command (exit status 0 only when every member reads
// back with its CRC) and its listing with the stored paths and CRCs (LHarc
// shows paths only with "v"), which is the source's member list.
std::string_view TestWords(ArchiveKind kind);
std::string_view PathListingWords(ArchiveKind kind);
// The view listing and the test in one run; empty where the kind's
// archiver has no such run.
std::string_view ListingAndTestWords(ArchiveKind kind);
// Whether the kind's extraction gives the path listing in the same run.
bool ListsWhileExtracting(ArchiveKind kind);
// Whether the listing of this kind shows a CRC-32 (ZIP) or a CRC-16.
bool ListsCrc32(ArchiveKind kind);

struct ScratchFile {
    std::string host_name;  // UTF-8, as the extractor wrote it
    std::string alias;      // the 8.3 name DOS programs store it under
    std::uint64_t size = 0;
    std::uint16_t crc16 = 0;  // CRC-16/ARC, as LZH, ARC and PAK keep it
    std::uint32_t crc32 = 0;  // as ZIP keeps it (TakeInventory fills one)
};

// The lines between the last two rules; empty when there are not two.
std::vector<std::string> MemberLines(const std::vector<std::string>& listing);
// Whether a listing has its two rules at all (an unreadable one has not).
bool HasMemberSection(const std::vector<std::string>& listing);

// One member as an archiver's listing shows it.
struct ListedMember {
    std::string name;  // UTF-8, with the folders the listing shows
    std::uint64_t size = 0;
    std::uint32_t crc = 0;  // CRC-32 in a ZIP listing, else CRC-16
};
// The members of a listing of `kind` (its view words' or path listing
// words' output), in listing order. Nothing when it has no member section
// or a line between the rules does not read as a member: a check built on
// a guess would prove nothing.
std::optional<std::vector<ListedMember>> ListedMembers(ArchiveKind kind, const std::vector<std::string>& listing);

// The name the flat extraction writes a member under: a drive letter,
// the folders, "." and ".." dropped (empty when nothing is left); and
// whether the member lies inside a folder.
std::string FlatName(std::string_view member_name);
bool InFolder(std::string_view member_name);

// Why the members of a source archive cannot come out into the scratch
// folder and go into an archive of kind `to` each under its own name, or
// nothing when they can: two that flatten to one DOS name, a member in a
// folder, a name the new kind would store under another (an ARC or PAK
// holds 8.3 names only, an LZH code page 437 ones). UTF-8.
std::optional<std::string> NamesProblem(const std::vector<ListedMember>& members, ArchiveKind to);

struct ScratchInventory;
// Whether the scratch folder holds what the source lists, one file per
// member by name, size and CRC (`crc32` for a ZIP source) and nothing
// else; the first difference, UTF-8, or nothing.
std::optional<std::string> ScratchDiffers(const std::vector<ListedMember>& members, const ScratchInventory& scratch,
                                          bool crc32);

// The scratch files the new archive's listing (of kind `kind`) does not
// show under their own name (without regard to case), with their size
// and CRC, each member standing for one file at most. Empty when the new
// archive holds every one.
std::vector<std::string> MissingFromListing(ArchiveKind kind, const std::vector<std::string>& listing,
                                            const std::vector<ScratchFile>& files);

// What the scratch folder holds, read on the host: every visible file with
// its checksums, and whether anything else is there: a folder or a link
// (the create step adds plain files only), or a name beginning with '.',
// which DOS wildcards do not match, so the create step would leave it out.
struct ScratchInventory {
    std::vector<ScratchFile> files;
    bool has_non_files = false;
    bool has_hidden = false;
};
// Only the checksums the two listings show are computed.
ScratchInventory TakeInventory(const std::filesystem::path& host_folder, bool crc16, bool crc32);

// What the marker beside the work files holds while the scratch folder is
// ours: the folder's device, inode and (where the file system keeps one)
// birth time, so a folder the user made later under the same name never
// passes for it. Empty when the path is no folder (a link is none).
std::string ScratchIdentity(const std::filesystem::path& host_folder);

}  // namespace commands
