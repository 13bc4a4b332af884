#include "commands/convert_check.h"

#include <array>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "dos/drives/alias.h"
#include "dos/drives/failure.h"
#include "screen/text.h"

namespace commands {

std::string_view TestWords(ArchiveKind kind) { return Row(kind).test_words; }

std::string_view PathListingWords(ArchiveKind kind) { return Row(kind).path_listing_words; }

bool ListsCrc32(ArchiveKind kind) { return Row(kind).lists_crc32; }

namespace {

bool IsRule(std::string_view line) {
    int marks = 0;
    for (const char c : line) {
        if (c == '-' || c == '=') {
            ++marks;
        } else if (c != ' ') {
            return false;
        }
    }
    return marks >= 3;
}

std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// Where `name` stands in `line` as a whole name (perhaps behind a folder
// path), compared without regard to ASCII case; npos when it does not.
std::size_t FindName(std::string_view line, std::string_view name) {
    if (name.empty()) return std::string_view::npos;
    const std::string folded_line = screen::UpperCase(line);
    const std::string folded_name = screen::UpperCase(name);
    for (std::size_t at = folded_line.find(folded_name); at != std::string::npos;
         at = folded_line.find(folded_name, at + 1)) {
        const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '/' || line[at - 1] == '\\';
        const std::size_t end = at + name.size();
        const bool ends = end == line.size() || line[end] == ' ' || line[end] == '\r';
        if (starts && ends) return at;
    }
    return std::string_view::npos;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

bool ShowsFigures(const std::vector<std::string_view>& tokens, const std::string& size,
                  const std::string& crc) {
    bool has_size = false;
    bool has_crc = false;
    for (const std::string_view token : tokens) {
        if (token == size) has_size = true;
        if (screen::UpperCase(token) == crc) has_crc = true;
    }
    return has_size && has_crc;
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

bool HasMemberSection(const std::vector<std::string>& listing) {
    int rules = 0;
    for (const std::string& line : listing) rules += IsRule(line) ? 1 : 0;
    return rules >= 2;
}

bool HasFolderMembers(const std::vector<std::string>& listing) {
    for (const std::string& line : MemberLines(listing)) {
        if (line.find_first_of("/\\") != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> MissingFromListing(const std::vector<std::string>& listing,
                                            const std::vector<ScratchFile>& files, bool crc32) {
    const std::vector<std::string> members = MemberLines(listing);
    std::vector<bool> used(members.size(), false);
    std::vector<std::string> missing;
    for (const ScratchFile& file : files) {
        const std::string size = std::to_string(file.size);
        const std::string crc = crc32 ? Hex(file.crc32, 8) : Hex(file.crc16, 4);
        bool found = false;
        for (std::size_t i = 0; i < members.size() && !found; ++i) {
            if (used[i]) continue;
            const std::string_view line = members[i];
            for (const std::string_view name : {std::string_view(file.host_name), std::string_view(file.alias)}) {
                const std::size_t at = FindName(line, name);
                if (at == std::string_view::npos) continue;
                std::string rest(line.substr(0, at));
                rest += line.substr(at + name.size());
                std::vector<std::string_view> figures = Tokens(rest);
                // A name too long for its column stands alone; its figures
                // follow on the next line.
                if (figures.empty() && i + 1 < members.size()) figures = Tokens(members[i + 1]);
                if (ShowsFigures(figures, size, crc)) {
                    used[i] = true;
                    found = true;
                    break;
                }
            }
        }
        if (!found) missing.push_back(file.host_name);
    }
    return missing;
}

namespace {

// Reflected CRCs, eight bytes a step ("slicing by 8"): the scratch folder
// of a large archive is read in full, and one byte a step would cost more
// than the archivers' own work.
template <class Crc>
struct SlicedTable {
    std::array<std::array<Crc, 256>, 8> t{};
};

template <class Crc>
constexpr SlicedTable<Crc> MakeSlicedTable(Crc polynomial) {
    SlicedTable<Crc> table;
    for (unsigned n = 0; n < 256; ++n) {
        Crc c = static_cast<Crc>(n);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<Crc>((c >> 1) ^ polynomial) : static_cast<Crc>(c >> 1);
        table.t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned n = 0; n < 256; ++n) {
            const Crc previous = table.t[k - 1][n];
            table.t[k][n] = static_cast<Crc>((previous >> 8) ^ table.t[0][previous & 0xFF]);
        }
    }
    return table;
}

template <class Crc>
Crc UpdateSliced(const SlicedTable<Crc>& table, Crc crc, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
        word ^= crc;
        crc = 0;
        for (int i = 0; i < 8; ++i) crc ^= table.t[7 - i][(word >> (8 * i)) & 0xFF];
    }
    for (; left > 0; --left, ++p) crc = static_cast<Crc>((crc >> 8) ^ table.t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

constexpr auto kCrc16Table = MakeSlicedTable<std::uint16_t>(0xA001);
constexpr auto kCrc32Table = MakeSlicedTable<std::uint32_t>(0xEDB88320u);

}  // namespace

std::uint16_t Crc16Arc(std::string_view bytes, std::uint16_t crc) { return UpdateSliced(kCrc16Table, crc, bytes); }

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) { return ~UpdateSliced(kCrc32Table, ~crc, bytes); }

std::string ScratchIdentity(const std::filesystem::path& host_folder) {
    struct statx info {};
    if (::statx(AT_FDCWD, host_folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
        !S_ISDIR(info.stx_mode)) {
        return "";
    }
    // A file system hands the inode of a removed folder to the next one
    // made, at once: without the birth time, a folder the user makes after
    // removing a leftover of ours would pass for that leftover.
    std::string identity = std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + ":" +
                           std::to_string(info.stx_ino);
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity += ":" + std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
    }
    return identity;
}

ScratchInventory TakeInventory(const std::filesystem::path& host_folder, bool crc32) {
    namespace fs = std::filesystem;
    ScratchInventory inventory;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(host_folder, error)) {
        if (entry.path().filename().string().starts_with(".")) inventory.has_hidden = true;
        if (entry.is_symlink()) inventory.has_non_files = true;
    }
    if (error) dos::ThrowErrno(error.value(), "list " + host_folder.string());
    if (inventory.has_non_files) return inventory;
    for (const dos::FolderEntry& entry : dos::ListFolder(host_folder)) {
        if (entry.is_dir) {
            inventory.has_non_files = true;
            continue;
        }
        ScratchFile file{entry.host_name, entry.alias, 0, 0, 0};
        std::ifstream in(host_folder / entry.host_name, std::ios::binary);
        if (!in) dos::ThrowErrno(errno, "open " + (host_folder / entry.host_name).string());
        std::string buffer(1 << 16, '\0');
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(in.gcount()));
            if (crc32) {
                file.crc32 = Crc32(chunk, file.crc32);
            } else {
                file.crc16 = Crc16Arc(chunk, file.crc16);
            }
            file.size += chunk.size();
        }
        inventory.files.push_back(std::move(file));
    }
    return inventory;
}

}  // namespace commands
