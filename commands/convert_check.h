#pragma once
// What the convert command checks before it deletes a source archive, as
// pure functions over the archivers' own listings (their list output,
// redirected into a work file) and the files the extract step left in the
// scratch folder. The listings of all four archivers put their members
// between two rules of '-' or '=' characters; a long name may stand alone
// on its line with the member's figures on the next one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/archive_kinds.h"

namespace commands {

// The archiver's test command (exit status 0 only when every member reads
// back with its CRC) and its listing with the stored paths and CRCs. LHarc
// shows paths only with "v"; ARC and PAK archives hold no folders.
std::string_view TestWords(ArchiveKind kind);
std::string_view PathListingWords(ArchiveKind kind);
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
// A member line that shows a '/' or '\': a member inside a folder.
bool HasFolderMembers(const std::vector<std::string>& listing);

// The scratch files the listing does not show by name (host name or
// alias, without regard to case), size and CRC, each member line standing
// for one file at most. Empty when the new archive holds every one.
std::vector<std::string> MissingFromListing(const std::vector<std::string>& listing,
                                            const std::vector<ScratchFile>& files, bool crc32);

std::uint16_t Crc16Arc(std::string_view bytes, std::uint16_t crc = 0);
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

// What the scratch folder holds, read on the host: every visible file with
// its checksums, and whether anything else is there: a folder or a link
// (the create step adds plain files only), or a name beginning with '.',
// which DOS wildcards do not match, so the create step would leave it out.
struct ScratchInventory {
    std::vector<ScratchFile> files;
    bool has_non_files = false;
    bool has_hidden = false;
};
// Only the checksum the new archive's listing shows is computed: CRC-32
// when `crc32`, else CRC-16.
ScratchInventory TakeInventory(const std::filesystem::path& host_folder, bool crc32);

// What the marker beside the work files holds while the scratch folder is
// ours: the folder's device, inode and (where the file system keeps one)
// birth time, so a folder the user made later under the same name never
// passes for it. Empty when the path is no folder (a link is none).
std::string ScratchIdentity(const std::filesystem::path& host_folder);

}  // namespace commands
