#include "dos/drives/alias.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "dos/drives/ascii.h"
#include "dos/drives/failure.h"
#include "dos/drives/folder_reader.h"

namespace dos {

namespace {

bool IsValidChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '-':
        case '@':
        case '^':
        case '_':
        case '`':
        case '{':
        case '}':
        case '~': return true;
        default: return false;
    }
}

// The characters of an alias part: spaces and dots dropped, each invalid
// character or non-ASCII character (one per UTF-8 sequence) a '_'.
std::string CleanPart(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80) {
            // Skip the continuation bytes of this sequence.
            while (i + 1 < part.size() && (static_cast<unsigned char>(part[i + 1]) & 0xC0) == 0x80) ++i;
            out += '_';
        } else if (IsValidChar(c)) {
            out += AsciiUpper(static_cast<char>(c));
        } else {
            out += '_';
        }
    }
    return out;
}

// The base (at most 6 characters) and extension (at most 3) a generated
// alias is made of.
void AliasParts(std::string_view host_name, std::string& base, std::string& ext) {
    auto dot = host_name.rfind('.');
    if (dot == 0) dot = std::string_view::npos;  // ".profile" has no extension
    base = CleanPart(host_name.substr(0, dot));
    ext = dot == std::string_view::npos ? std::string() : CleanPart(host_name.substr(dot + 1));
    if (base.empty()) base = "_";
    if (ext.size() > 3) ext.resize(3);
    if (base.size() > 6) base.resize(6);
}

// Whether `part` cleans (CleanPart) and cuts to `limit` characters into
// `want`, a base becoming "_" when nothing is left; without building it.
bool CleansTo(std::string_view part, std::string_view want, std::size_t limit, bool is_base) {
    std::size_t made = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == ' ' || c == '.') continue;
        if (made == limit) return true;  // the rest is cut off
        char out = '_';
        if (c >= 0x80) {
            while (i + 1 < part.size() && (static_cast<unsigned char>(part[i + 1]) & 0xC0) == 0x80) ++i;
        } else if (IsValidChar(c)) {
            out = AsciiUpper(static_cast<char>(c));
        }
        if (made >= want.size() || want[made] != out) return false;
        ++made;
    }
    if (made == 0 && is_base) return want == "_";
    return made == want.size();
}

// Whether `host_name` makes the base and extension AliasParts gives.
bool HasAliasParts(std::string_view host_name, const std::string& base, const std::string& ext) {
    auto dot = host_name.rfind('.');
    if (dot == 0) dot = std::string_view::npos;
    if (!CleansTo(host_name.substr(0, dot), base, 6, true)) return false;
    return dot == std::string_view::npos ? ext.empty() : CleansTo(host_name.substr(dot + 1), ext, 3, false);
}

// BASE~N.EXT, the base cut to leave room for the number.
std::string NumberedAlias(const std::string& base, const std::string& ext, unsigned n) {
    const std::string tail = "~" + std::to_string(n);
    const std::size_t keep = std::min<std::size_t>(6, 8 - std::min<std::size_t>(7, tail.size()));
    std::string alias = base.substr(0, keep) + tail;
    if (!ext.empty()) alias += "." + ext;
    return alias;
}

// `next` remembers, per base and extension, the first N not yet tried: the
// taken set only grows, so a folder of thousands of names alike costs no
// more than one try each.
std::string GeneratedAlias(std::string_view host_name, std::unordered_set<std::string>& taken,
                           std::unordered_map<std::string, unsigned>& next) {
    std::string base, ext;
    AliasParts(host_name, base, ext);
    unsigned& first = next[base + "." + ext];
    for (unsigned n = std::max(first, 1u);; ++n) {
        std::string alias = NumberedAlias(base, ext, n);
        if (taken.insert(alias).second) {
            first = n + 1;
            return alias;
        }
    }
}

std::filesystem::file_time_type ToFileTime(const struct timespec& ts) {
    using namespace std::chrono;
    const auto sys =
        system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
    return file_clock::from_sys(sys);
}

}  // namespace

bool IsValid83(std::string_view name) {
    const auto dot = name.find('.');
    const auto base = name.substr(0, dot);
    if (base.empty() || base.size() > 8) return false;
    for (const char c : base) {
        if (!IsValidChar(static_cast<unsigned char>(c))) return false;
    }
    if (dot == std::string_view::npos) return true;
    const auto ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3) return false;
    for (const char c : ext) {
        if (!IsValidChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::string> MakeAliases(const std::vector<std::string>& host_names) {
    std::vector<std::size_t> order(host_names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });

    std::vector<std::string> aliases(host_names.size());
    std::unordered_set<std::string> taken;
    taken.reserve(host_names.size() * 2);
    // Names that already are 8.3 claim themselves first, so a generated
    // alias never takes the name of a real file.
    for (const std::size_t i : order) {
        if (!IsValid83(host_names[i])) continue;
        std::string upper = AsciiUpper(host_names[i]);
        if (taken.insert(upper).second) aliases[i] = std::move(upper);
    }
    std::unordered_map<std::string, unsigned> next;
    for (const std::size_t i : order) {
        if (aliases[i].empty()) aliases[i] = GeneratedAlias(host_names[i], taken, next);
    }
    return aliases;
}

bool SortsFirstOfItsSpellings(std::string_view name) {
    // Upper case sorts before lower case: at the first letter where another
    // spelling differs, this one has the upper-case letter.
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string OwnAlias(const std::vector<std::string>& host_names, std::size_t index) {
    const std::string& name = host_names[index];
    if (!IsValid83(name)) return {};
    if (SortsFirstOfItsSpellings(name)) return name;
    for (const std::string& other : host_names) {
        if (other.size() == name.size() && other < name && EqualsNoCase(other, name)) return {};
    }
    return AsciiUpper(name);
}

bool KnownOwnAlias(const std::filesystem::path& host_folder, const std::string& name, unsigned* mode) {
    if (mode != nullptr) *mode = 0;
    if (!IsValid83(name)) return false;
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
    }
    // Past a few letters the spellings outnumber what a listing costs; a
    // name in upper case has none that sort before it, however long.
    constexpr std::size_t kMaxLetters = 4;
    const bool first = SortsFirstOfItsSpellings(name);
    if (!first && letters.size() > kMaxLetters) return false;
    // A folder that could not be listed must fail as it would.
    if (::access(host_folder.c_str(), R_OK) != 0) return false;
    struct stat st {};
    if (::lstat((host_folder / name).c_str(), &st) != 0) return false;
    if (mode != nullptr) *mode = st.st_mode;
    if (first) return true;
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
        std::string other = name;
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            char& c = other[letters[bit]];
            if (mask & (1u << bit)) c = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c - 'A' + 'a');
        }
        if (!(other < name)) continue;
        errno = 0;
        if (::lstat((host_folder / other).c_str(), &st) == 0 || errno != ENOENT) return false;
    }
    return true;
}

std::string GeneratedAliasAt(const std::vector<std::string>& host_names, std::size_t index) {
    // MakeAliases numbers the names without an alias of their own in sorted
    // order, each with the first BASE~N.EXT of its base and extension not
    // taken by an 8.3 name or an earlier alias. For N up to 9 the base is
    // whole, so an alias of another base or extension, or one numbered 10
    // or more (a shorter base, a longer number), never equals it: only the
    // names alike and the 8.3 names bear on it.
    constexpr unsigned kMostNumber = 9;
    const std::string& name = host_names[index];
    std::string base, ext;
    AliasParts(name, base, ext);
    std::vector<std::string> numbered;
    for (unsigned n = 1; n <= kMostNumber; ++n) numbered.push_back(NumberedAlias(base, ext, n));
    std::vector<bool> taken(kMostNumber + 1, false);
    std::vector<std::size_t> alike;  // names of this base and extension, without an alias of their own
    for (std::size_t i = 0; i < host_names.size(); ++i) {
        const std::string& other = host_names[i];
        const bool valid = IsValid83(other);
        if (valid && other.find('~') != std::string::npos) {
            // Its upper-case spelling is taken, by it or by a spelling of it
            // that sorts first.
            for (unsigned n = 1; n <= kMostNumber; ++n) {
                if (EqualsNoCase(other, numbered[n - 1])) taken[n] = true;
            }
        }
        if (other > name || !HasAliasParts(other, base, ext)) continue;
        if (valid && !OwnAlias(host_names, i).empty()) {
            if (i == index) return AsciiUpper(other);
            continue;  // its own spelling, taken above
        }
        alike.push_back(i);
    }
    std::sort(alike.begin(), alike.end(), [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });
    unsigned next = 1;
    for (const std::size_t i : alike) {
        while (next <= kMostNumber && taken[next]) ++next;
        if (next > kMostNumber) return {};
        taken[next] = true;
        if (i == index) return numbered[next - 1];
        ++next;
    }
    return {};
}

std::string AliasAt(const std::vector<std::string>& host_names, std::size_t index) {
    std::string own = OwnAlias(host_names, index);
    if (!own.empty()) return own;
    std::string generated = GeneratedAliasAt(host_names, index);
    return generated.empty() ? MakeAliases(host_names)[index] : generated;
}

std::vector<std::string> VisibleNames(const std::filesystem::path& host_folder, std::vector<unsigned char>* kinds) {
    const int fd = open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ThrowErrno(errno, "list " + host_folder.string());
    // On the stack: a small folder is read in one call, and a big one's
    // calls are few beside the work on its names.
    alignas(dirent64) char buffer[8192];
    std::vector<std::string> names;
    const bool read = ReadFolderEntries(fd, buffer, sizeof buffer, [&](const char* name, unsigned char type) {
        if (name[0] == '.') return true;
        names.emplace_back(name);
        if (kinds) kinds->push_back(type);
        return true;
    });
    const int error = errno;
    close(fd);
    if (!read) ThrowErrno(error, "list " + host_folder.string());
    return names;
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& host_folder) {
    // Opened first, so a folder that cannot be read fails before its names
    // are worked on.
    const int dir_fd = open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) ThrowErrno(errno, "list " + host_folder.string());
    close(dir_fd);
    const std::vector<std::string> names = VisibleNames(host_folder);
    return ListFolderNamed(host_folder, names, MakeAliases(names));
}

namespace {
// The entries of the names, from `dir_fd` (the folder open) or, given
// AT_FDCWD, from the names' whole paths.
std::vector<FolderEntry> StatNames(int dir_fd, const std::filesystem::path& host_folder,
                                   const std::vector<std::string>& names, const std::vector<std::string>& aliases) {
    std::vector<FolderEntry> entries;
    entries.reserve(names.size());
    std::string path;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FolderEntry entry{names[i], aliases[i], false, 0, {}};
        const char* name = names[i].c_str();
        if (dir_fd == AT_FDCWD) {
            path = host_folder.native();
            if (path.empty() || path.back() != '/') path += '/';
            path += names[i];
            name = path.c_str();
        }
        struct stat st {};
        // stat follows links: a link to a folder is a folder. Whether the
        // link stays inside the drive is checked when a path goes through it.
        if (fstatat(dir_fd, name, &st, 0) == 0 || fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = entry.is_dir || !S_ISREG(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
            entry.mtime = ToFileTime(st.st_mtim);
            entry.mode = st.st_mode;
            if (S_ISLNK(st.st_mode)) entry.size = 0;  // a dangling link
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.alias < b.alias; });
    return entries;
}
}  // namespace

std::vector<FolderEntry> ListFolderNamed(const std::filesystem::path& host_folder,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& aliases) {
    const int dir_fd = open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) ThrowErrno(errno, "list " + host_folder.string());
    std::vector<FolderEntry> entries = StatNames(dir_fd, host_folder, names, aliases);
    close(dir_fd);
    return entries;
}

std::vector<FolderEntry> StatListedNames(const std::filesystem::path& host_folder,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& aliases) {
    return StatNames(AT_FDCWD, host_folder, names, aliases);
}

SplitName Split83(std::string_view alias) {
    if (alias == "." || alias == "..") return {std::string(alias), {}};
    const auto dot = alias.find('.');
    if (dot == std::string_view::npos) return {std::string(alias), {}};
    return {std::string(alias.substr(0, dot)), std::string(alias.substr(dot + 1))};
}

}  // namespace dos
