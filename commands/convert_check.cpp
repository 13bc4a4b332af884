/*
 * Turns the text of archivers' listings into records of name, size and CRC, and checks those
 * records against naming rules and against files read from a folder on the host. Raw lines pass
 * through MemberLines and a parser for the kind into ListedMembers; NamesProblem and
 * ScratchDiffers take the result, while MissingFromListing parses a listing itself and looks up
 * each file in it. TakeInventory supplies the file side. It fills only the checksums it is asked
 * for and leaves the others 0, so its flags must agree with the CRC compared later. A listing that
 * does not parse in full gives no members at all, never a partial list.
 */
#include "commands/convert_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdio>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include "dos/archivers/common/crc.h"
#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"
#include "dos/drives/cp437.h"
#include "dos/drives/failure.h"
#include "screen/text.h"

namespace commands {

// These lookups each read one column of the kind's row, so a change to an archiver's words belongs
// in that table.
std::string_view TestWords(ArchiveKind kind) { return Row(kind).test_words; }

std::string_view PathListingWords(ArchiveKind kind) { return Row(kind).path_listing_words; }

std::string_view ListingAndTestWords(ArchiveKind kind) { return Row(kind).listing_and_test_words; }

bool ListsCrc32(ArchiveKind kind) { return Row(kind).lists_crc32; }

bool ListsWhileExtracting(ArchiveKind kind) { return Row(kind).lists_while_extracting; }

namespace {

// Blanks may stand between the marks, so a rule broken into column segments such as "-----  ----
// ===" counts. One other character rules the line out.
bool IsRule(std::string_view line) {
    int marks = 0;
    for (const char c : line) {
        if (c == '-' || c == '=') {
            ++marks;
        } else if (c != ' ') {
            return false;
        }
    }
    // A blank line has no marks and passes the loop above, so the minimum is what keeps it from
    // being a rule.
    return marks >= 3;
}

}  // namespace

std::vector<std::string> MemberLines(const std::vector<std::string>& listing) {
    // The last two: an archive comment shown above the listing may draw
    // rules of its own.
    std::vector<std::size_t> rules;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (IsRule(listing[i])) rules.push_back(i);
    }
    if (rules.size() < 2) return {};
    const auto first = listing.begin() + static_cast<std::ptrdiff_t>(rules[rules.size() - 2] + 1);
    const auto last = listing.begin() + static_cast<std::ptrdiff_t>(rules.back());
    return {first, last};
}

// Tells an archive listed with no members from a listing that could not be read: MemberLines
// returns an empty vector for both.
bool HasMemberSection(const std::vector<std::string>& listing) {
    int rules = 0;
    for (const std::string& line : listing) rules += IsRule(line) ? 1 : 0;
    return rules >= 2;
}

namespace {

struct Token {
    std::size_t begin, end;
};

// Gives offsets and not copies, because the callers cut the name out of the line by position,
// before or after the figures.
std::vector<Token> TokenSpans(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        // Only blanks are left, so no empty token is made for them.
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back({start, end});
        at = end;
    }
    return tokens;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The exact length and the digit check keep out what stoul alone would take: a sign, a "0x"
// prefix, or digits followed by other text. With 4 digits "1A2B" gives 6699, while "1A2" and
// "1A2B3" give nothing.
std::optional<std::uint32_t> HexValue(std::string_view text, std::size_t digits) {
    if (text.size() != digits || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::stoul(std::string(text), nullptr, 16));
}

std::string_view TrimRight(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// "Length Method Size Ratio Date Time CRC-32", two blanks, the name.
std::optional<ListedMember> ZipMember(std::string_view line) {
    const std::vector<Token> t = TokenSpans(line);
    // Seven figures and at least one word of the name.
    if (t.size() < 8) return std::nullopt;
    const auto text = [&](std::size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
    const auto crc = HexValue(text(6), 8);
    if (!AllDigits(text(0)) || !AllDigits(text(2)) || !text(3).ends_with('%') || !crc) return std::nullopt;
    if (t[6].end + 2 > line.size()) return std::nullopt;
    // The name is cut by position, not by token: with the CRC ending at offset 56 it starts at 58
    // and runs to the end of the line, so blanks inside it or in front of it survive.
    return ListedMember{std::string(line.substr(t[6].end + 2)), std::stoull(std::string(text(0))), *crc};
}

// The name, then "Original Packed Ratio Date Time Attr Type CRC"; `name`
// is the part before the figures, blanks behind it dropped.
std::optional<ListedMember> FiguresFromTheRight(std::string_view line, std::size_t count, std::size_t size_at,
                                                std::size_t crc_digits, std::string_view& name) {
    // Counting from the right lets the name hold blanks. On success the returned member still has
    // an empty name, and `name` is a view into `line`, so the caller must copy it while the line
    // lives.
    const std::vector<Token> t = TokenSpans(line);
    if (t.size() < count) return std::nullopt;
    // With 10 tokens and a count of 8 this is 2: the first two tokens belong to a name such as "MY
    // FILE".
    const std::size_t first = t.size() - count;
    const auto text = [&](std::size_t i) {
        return line.substr(t[first + i].begin, t[first + i].end - t[first + i].begin);
    };
    const auto crc = HexValue(text(count - 1), crc_digits);
    if (!AllDigits(text(size_at)) || !crc) return std::nullopt;
    // Comes out empty when the line holds figures only, which the caller reads as a name given on
    // the line before.
    name = TrimRight(line.substr(0, t[first].begin));
    return ListedMember{"", std::stoull(std::string(text(size_at))), *crc};
}

}  // namespace

std::optional<std::vector<ListedMember>> ListedMembers(ArchiveKind kind, const std::vector<std::string>& listing) {
    // Needed because an empty loop below would otherwise return an empty member list for a listing
    // with no section.
    if (!HasMemberSection(listing)) return std::nullopt;
    std::vector<ListedMember> members;
    std::optional<std::string> pending;  // an LZH name too wide for its column
    for (std::string line : MemberLines(listing)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (kind == ArchiveKind::Zip) {
            auto member = ZipMember(line);
            if (!member) return std::nullopt;
            members.push_back(std::move(*member));
            continue;
        }
        std::string_view name;
        // LZH: 8 figures, the original size first; ARC and PAK: Length,
        // Method, SF, Size now, a date of three words, Time, CRC.
        auto member = kind == ArchiveKind::Lzh ? FiguresFromTheRight(line, 8, 0, 4, name)
                                               : FiguresFromTheRight(line, 9, 0, 4, name);
        if (member && kind == ArchiveKind::Lzh) {
            // A long name alone on its line can pass for figures: eight words, a number in the
            // right place and a last word like "1991" that reads as four hex digits. The third of
            // the eight figures, sixth from the end, must therefore be a percentage. The index is
            // in range because a member was found only with eight tokens or more.
            const std::vector<Token> t = TokenSpans(line);
            const std::string_view ratio =
                std::string_view(line).substr(t[t.size() - 6].begin, t[t.size() - 6].end - t[t.size() - 6].begin);
            if (!ratio.ends_with('%')) member.reset();
        }
        if (!member) {
            // Only an LZH listing may have a line without figures, and only one such line at a
            // time.
            if (kind != ArchiveKind::Lzh || pending || TrimRight(line).empty()) return std::nullopt;
            pending = line;
            continue;
        }
        if (name.empty()) {
            if (!pending) return std::nullopt;
            member->name = *pending;
        } else {
            // The waiting name never got its figures, since this line has a name of its own.
            if (pending) return std::nullopt;
            member->name = std::string(name);
        }
        pending.reset();
        members.push_back(std::move(*member));
    }
    // The section ended on a name without figures.
    if (pending) return std::nullopt;
    return members;
}

namespace {

std::string_view WithoutDrive(std::string_view name) {
    // The cast matters: isalpha is undefined for negative values, which bytes of a UTF-8 name can
    // be where char is signed.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        name.remove_prefix(2);
    }
    return name;
}

}  // namespace

std::string FlatName(std::string_view member_name) {
    std::string last;
    std::string part;
    const std::string_view name = WithoutDrive(member_name);
    // Runs one step past the end so that the last part is closed like those before a separator.
    // "C:x\A.TXT" gives "A.TXT"; "x/.." gives "x", as a dropped part leaves the earlier one
    // standing.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!part.empty() && part != "." && part != "..") last = part;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return last;
}

bool InFolder(std::string_view member_name) {
    // A leading separator alone makes no folder: "\A.TXT" is at the top level, "x\A.TXT" is not.
    std::string_view name = WithoutDrive(member_name);
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
    return name.find_first_of("/\\") != std::string_view::npos;
}

namespace {

// An 8.3 name with too long a part (or a second dot), as against one with
// characters an 8.3 name cannot have.
bool TooLongFor83(std::string_view name) {
    // Only chooses between two messages once a name has failed IsValid83. "A.HTML" is too long,
    // with four characters behind the dot; "A+B.TXT" is not.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return name.size() > 8;
    return dot > 8 || name.size() - dot - 1 > 3 || name.find('.', dot + 1) != std::string_view::npos;
}

// What LHarc keeps as it is: code page 437 without control characters.
bool Cp437Name(std::string_view name) {
    // U+FFFD is the Unicode replacement character, so a name containing it is refused as well.
    for (const char32_t c : dos::DecodeUtf8(name)) {
        if (c < 0x20 || c == 0x7F || c == 0xFFFD || !dos::UnicodeToCp437(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> NamesProblem(const std::vector<ListedMember>& members, ArchiveKind to) {
    // DOS takes names differing only in case for one file.
    std::map<std::string, std::string> seen;
    // Clashes are looked for over the whole list before folders are, so "x\A.TXT" and "y\A.TXT"
    // are reported as two members of one name and not as a folder.
    for (const ListedMember& member : members) {
        const std::string flat = FlatName(member.name);
        const auto [at, fresh] = seen.emplace(screen::UpperCase(flat), flat);
        // Two members spelled alike are reported in that spelling. "ReadMe.txt" and "README.TXT"
        // are reported by the upper-cased key, README.TXT.
        if (!fresh) return "two members named " + (at->second == flat ? flat : at->first);
    }
    for (const ListedMember& member : members) {
        if (InFolder(member.name)) return std::string("it holds folders, which the conversion would flatten");
    }
    for (const ListedMember& member : members) {
        const std::string flat = FlatName(member.name);
        if (to == ArchiveKind::Arc || to == ArchiveKind::Pak) {
            if (dos::IsValid83(flat)) continue;
            if (TooLongFor83(flat)) return "names longer than 8.3 would be renamed: " + flat;
            return "names " + std::string(KindWord(to)) + " cannot hold would be renamed: " + flat;
        }
        // Any other target kind, ZIP for one, puts no limit on names here.
        if (to == ArchiveKind::Lzh && !Cp437Name(flat)) {
            return "names LZH cannot hold would be renamed: " + flat;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ScratchDiffers(const std::vector<ListedMember>& members, const ScratchInventory& scratch,
                                          bool crc32) {
    std::map<std::string, const ScratchFile*> files;
    // The map points into `scratch.files` and is keyed by the exact host name, so case counts
    // here, unlike in MissingFromListing.
    for (const ScratchFile& file : scratch.files) files.emplace(file.host_name, &file);
    for (const ListedMember& member : members) {
        const std::string flat = FlatName(member.name);
        const auto found = files.find(flat);
        if (found == files.end()) return flat + " was not extracted";
        const ScratchFile& file = *found->second;
        if (file.size != member.size || (crc32 ? file.crc32 : file.crc16) != member.crc) {
            return flat + " came out with another size or CRC than the archive lists";
        }
        // Each file answers for one member: a second member of the same name finds nothing, and
        // what remains after the loop is a file no member accounts for.
        files.erase(found);
    }
    if (!files.empty()) return "extracting it made " + files.begin()->first + ", which it does not list";
    return std::nullopt;
}

std::vector<std::string> MissingFromListing(ArchiveKind kind, const std::vector<std::string>& listing,
                                            const std::vector<ScratchFile>& files) {
    const auto members = ListedMembers(kind, listing);
    // An unreadable listing leaves this empty and the inner loop idle, so every file is reported
    // missing.
    std::vector<bool> used(members ? members->size() : 0, false);
    std::vector<std::string> missing;
    const bool crc32 = ListsCrc32(kind);
    for (const ScratchFile& file : files) {
        bool found = false;
        for (std::size_t i = 0; members && i < members->size() && !found; ++i) {
            const ListedMember& member = (*members)[i];
            // The listed name is compared whole, without FlatName, so a member shown inside a
            // folder does not match a file's bare name.
            if (used[i] || !dos::EqualsNoCase(member.name, file.host_name) || member.size != file.size ||
                member.crc != (crc32 ? file.crc32 : file.crc16)) {
                continue;
            }
            used[i] = found = true;
        }
        if (!found) missing.push_back(file.host_name);
    }
    return missing;
}

std::string ScratchIdentity(const std::filesystem::path& host_folder) {
    struct statx info {};
    // Without following links, a link to a folder is reported as a link and fails the folder test.
    if (::statx(AT_FDCWD, host_folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
        !S_ISDIR(info.stx_mode)) {
        return "";
    }
    // A file system hands the inode of a removed folder to the next one
    // made, at once: without the birth time, a folder the user makes after
    // removing a leftover of ours would pass for that leftover.
    std::string identity =
        std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + ":" + std::to_string(info.stx_ino);
    // The mask says whether the file system supplied a birth time. The result is "2049:131:1700.5"
    // with one and "2049:131" without, and the two never compare equal.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity += ":" + std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
    }
    return identity;
}

ScratchInventory TakeInventory(const std::filesystem::path& host_folder, bool crc16, bool crc32) {
    ScratchInventory inventory;
    // One pass over the folder: what each entry is comes with its name
    // where the file system says (else from an lstat of its own).
    DIR* folder = opendir(host_folder.c_str());
    if (folder == nullptr) dos::ThrowErrno(errno, "list " + host_folder.string());
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a zero set beforehand tells them apart.
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Tested before the type, so a hidden folder sets has_hidden and not has_non_files.
        if (name.starts_with('.')) {
            inventory.has_hidden = true;
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                // DT_DIR stands here for whatever is no regular file, links included. If the stat
                // fails, the type stays unknown and the entry counts as a non-file too.
                type = S_ISREG(info.st_mode) ? DT_REG : DT_DIR;
            }
        }
        // The create step adds plain files only.
        if (type != DT_REG) {
            inventory.has_non_files = true;
            continue;
        }
        names.emplace_back(name);
    }
    // Saved at once, because closedir may change errno.
    const int error = errno;
    closedir(folder);
    if (error != 0) dos::ThrowErrno(error, "list " + host_folder.string());
    // `files` is empty in this case even when plain files were seen, so the flag must be read
    // before the list is relied on.
    if (inventory.has_non_files) return inventory;
    // Made from all names in one call and matched to them by index, so `names` must not be
    // reordered before the loop ends.
    const std::vector<std::string> aliases = dos::MakeAliases(names);
    std::vector<char> buffer(1 << 16);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ScratchFile file{names[i], aliases[i], 0, 0, 0};
        const std::filesystem::path path = host_folder / names[i];
        // Fails if the entry has become a link since the folder was read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) dos::ThrowErrno(errno, "open " + path.string());
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // Kept because close may overwrite errno before the message is built.
                const int read_error = errno;
                ::close(fd);
                dos::ThrowErrno(read_error, "read " + path.string());
            }
            if (got == 0) break;
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
            // The running value goes back in as the start of the next chunk, so a file of 70000
            // bytes, read for instance as 65536 and 4464, gets one checksum over the whole. An
            // empty file keeps size and checksums at 0.
            if (crc32) file.crc32 = zkarc::Crc32(chunk, file.crc32);
            if (crc16) file.crc16 = zkarc::Crc16Arc(chunk, file.crc16);
            file.size += chunk.size();
        }
        ::close(fd);
        inventory.files.push_back(std::move(file));
    }
    // In the order of the folder's DOS listing.
    std::sort(inventory.files.begin(), inventory.files.end(),
              [](const ScratchFile& x, const ScratchFile& y) { return x.alias < y.alias; });
    return inventory;
}

}  // namespace commands
