#include "dos/drives/drive_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/failure.h"
#include "dos/drives/folder_reader.h"
#include "dos/drives/listing_scope.h"

namespace fs = std::filesystem;

namespace dos {

namespace {

std::optional<char> DriveLetter(char letter) {
    const char upper = AsciiUpper(letter);
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    return upper;
}

std::string LinkName(char upper) { return std::string(1, static_cast<char>(upper - 'A' + 'a')) + ":"; }

std::string DriveText(char upper) { return std::string(1, upper) + ":"; }

fs::path HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path (the
// standard says relative values are to be ignored), else the default.
fs::path XdgFolder(const char* variable, const char* default_below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    return HomeFolder() / default_below_home;
}

bool IsNormalAbsolute(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() > 1 && path.back() == '/') return false;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] != '/') continue;
        const std::string_view next = path.substr(at + 1, path.find('/', at + 1) - (at + 1));
        if (at + 1 < path.size() && (next.empty() || next == "." || next == "..")) return false;
    }
    return true;
}

// The link's target, absolute: a relative target counts from the map folder,
// as the kernel would follow it. Nothing when the entry is missing or no
// link.
std::optional<fs::path> LinkTarget(const fs::path& folder, char upper) {
    std::string link = folder.native();
    if (link.empty() || link.back() != '/') link += '/';
    link += LinkName(upper);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);  // perhaps cut short: again with more room
    }
    // An absolute target with no ".", ".." or doubled '/' is normal as it
    // stands (the usual link, made by MOUNT): no path object is worked out.
    if (IsNormalAbsolute(target)) return fs::path(std::move(target));
    fs::path path = target;
    if (path.is_relative()) path = folder / path;
    return path.lexically_normal();
}

// The letters the map folder has an entry for (a link or not), from one
// listing instead of a look for each of the 26; all of them when the
// folder cannot be listed, so each is looked for as before.
std::array<bool, 26> LettersListed(const fs::path& folder) {
    std::array<bool, 26> listed{};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        listed.fill(true);
        return listed;
    }
    alignas(dirent64) char buffer[2048];
    const bool read = ReadFolderEntries(fd, buffer, sizeof buffer, [&](const char* name, unsigned char) {
        if (name[0] >= 'a' && name[0] <= 'z' && name[1] == ':' && name[2] == '\0') listed[name[0] - 'a'] = true;
        return true;
    });
    ::close(fd);
    if (!read) listed.fill(true);
    return listed;
}

bool IsFolder(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Builds the default map in a private folder beside its place and renames it
// into place, so two programs starting at once never see half a map.
void CreateDefaultMap(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) ThrowErrno(ec.value(), "create " + parent.string());

    const fs::path drive_c = XdgFolder("XDG_DATA_HOME", ".local/share") / "zelkor" / "drive_c";
    fs::create_directories(drive_c, ec);
    if (ec) ThrowErrno(ec.value(), "create " + drive_c.string());

    std::string scratch = (parent / ".drives-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) ThrowErrno(errno, "create " + folder.string());
    const fs::path links[][2] = {
        {fs::path(scratch) / "c:", drive_c},
        {fs::path(scratch) / "d:", HomeFolder()},
        {fs::path(scratch) / "z:", "/"},
    };
    for (const auto& [link, target] : links) {
        if (symlink(target.c_str(), link.c_str()) != 0) {
            const int error = errno;
            fs::remove_all(scratch, ec);
            ThrowErrno(error, "create " + link.string());
        }
    }
    if (rename(scratch.c_str(), folder.c_str()) != 0) {
        const int error = errno;
        fs::remove_all(scratch, ec);
        // Someone else made the map first: theirs is as good as ours.
        if (error != EEXIST && error != ENOTEMPTY) ThrowErrno(error, "create " + folder.string());
    }
}

}  // namespace

DriveMap DriveMap::Open() {
    fs::path folder = XdgFolder("XDG_CONFIG_HOME", ".config") / "zelkor" / "drives";
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) ThrowErrno(errno, "open " + folder.string());
        CreateDefaultMap(folder);
    }
    return DriveMap(std::move(folder));
}

DriveMap DriveMap::OpenAt(fs::path folder) { return DriveMap(std::move(folder)); }

bool DriveMap::Exists(char letter) const {
    const auto upper = DriveLetter(letter);
    return upper && LinkTarget(folder_, *upper).has_value();
}

void DriveMap::MakeOwnDriveC() const {
    const auto target = LinkTarget(folder_, 'C');
    if (!target || IsFolder(*target)) return;
    const fs::path own = (XdgFolder("XDG_DATA_HOME", ".local/share") / "zelkor" / "drive_c").lexically_normal();
    if (*target != own) return;
    std::error_code ec;
    fs::create_directories(own, ec);
    if (ec) ThrowErrno(ec.value(), "create " + own.string());
}

fs::path DriveMap::Root(char letter) const {
    const auto upper = DriveLetter(letter);
    if (!upper) throw Failure(FailureCode::DeviceUnavailable, std::string(1, letter) + ":");
    const auto target = LinkTarget(folder_, *upper);
    if (!target) throw Failure(FailureCode::DeviceUnavailable, DriveText(*upper));
    if (!IsFolder(*target)) throw Failure(FailureCode::DiskNotReady, DriveText(*upper));
    return *target;
}

std::vector<DriveEntry> DriveMap::List() const {
    std::vector<DriveEntry> drives;
    const std::array<bool, 26> listed = LettersListed(folder_);
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        if (!listed[upper - 'A']) continue;
        if (const auto target = LinkTarget(folder_, upper)) {
            drives.push_back({upper, *target, IsFolder(*target)});
        }
    }
    return drives;
}

void DriveMap::Add(char letter, const fs::path& target) const {
    const auto upper = DriveLetter(letter);
    if (!upper) throw Failure(FailureCode::DeviceUnavailable, std::string(1, letter) + ":");
    std::error_code ec;
    fs::path absolute = fs::absolute(target, ec);
    if (ec) ThrowErrno(ec.value(), "mount " + target.string());
    absolute = absolute.lexically_normal();
    std::string text = absolute.string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();

    fs::create_directories(folder_, ec);
    if (ec) ThrowErrno(ec.value(), "create " + folder_.string());
    // A fresh link renamed over the old one replaces it in one step.
    const fs::path link = folder_ / LinkName(*upper);
    const fs::path scratch = folder_ / ("." + LinkName(*upper) + std::to_string(getpid()));
    unlink(scratch.c_str());
    if (symlink(text.c_str(), scratch.c_str()) != 0) ThrowErrno(errno, "mount " + DriveText(*upper));
    if (rename(scratch.c_str(), link.c_str()) != 0) {
        const int error = errno;
        unlink(scratch.c_str());
        ThrowErrno(error, "mount " + DriveText(*upper));
    }
}

void DriveMap::Remove(char letter) const {
    const auto upper = DriveLetter(letter);
    if (!upper || !LinkTarget(folder_, *upper)) {
        throw Failure(FailureCode::DeviceUnavailable, std::string(1, letter) + ":");
    }
    const fs::path link = folder_ / LinkName(*upper);
    if (unlink(link.c_str()) != 0) ThrowErrno(errno, "unmount " + DriveText(*upper));
}

std::vector<std::pair<char, fs::path>> DriveMap::RealRoots() const {
    std::vector<std::pair<char, fs::path>> roots;
    for (const DriveEntry& drive : List()) {
        if (!drive.ready) continue;
        // realpath(3): the same answer as fs::canonical, without a path
        // object built for each component on the way.
        if (char* real_root = ::realpath(drive.target.c_str(), nullptr)) {
            roots.emplace_back(drive.letter, real_root);
            std::free(real_root);
        }
    }
    return roots;
}

std::optional<DriveMap::Location> DriveMap::Locate(const fs::path& host) const {
    // Within a scope, the folder's real path as the scope has it (the
    // folders on the way were looked at already), and the name itself where
    // it is no link or not there: what weakly_canonical gives, without a
    // stat and a readlink for each folder again.
    if (ListingScope* scope = ListingScope::Active(); scope != nullptr && IsNormalAbsolute(host.native())) {
        const std::string& text = host.native();
        const std::size_t slash = text.rfind('/');
        const std::string name = text.substr(slash + 1);
        const fs::path parent = slash == 0 ? fs::path("/") : fs::path(text.substr(0, slash));
        if (!name.empty()) {
            struct stat st {};
            errno = 0;
            const bool there = ::lstat(text.c_str(), &st) == 0;
            if (there ? !S_ISLNK(st.st_mode) : errno == ENOENT) {
                if (const std::optional<std::string> folder = scope->RealPath(parent)) {
                    return LocateReal(*folder == "/" ? "/" + name : *folder + "/" + name);
                }
            }
        }
    }
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::absolute(host, ec), ec);
    if (ec) return std::nullopt;
    return LocateReal(real);
}

std::optional<DriveMap::Location> DriveMap::LocateReal(const fs::path& real) const {
    // The longest root holds the path.
    std::optional<std::pair<char, fs::path>> best;
    std::vector<std::pair<char, fs::path>> own_roots;
    const std::vector<std::pair<char, fs::path>>* roots = nullptr;
    if (ListingScope* scope = ListingScope::Active()) {
        roots = &scope->RealDriveRoots(*this);
    } else {
        own_roots = RealRoots();
        roots = &own_roots;
    }
    // Real roots end in no '/'.
    std::string text = real.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    for (const auto& [letter, real_root] : *roots) {
        if (!InsideRoot(text, real_root.native())) continue;
        if (!best || real_root.native().size() > best->second.native().size()) best.emplace(letter, real_root);
    }
    if (!best) return std::nullopt;

    std::string dos_dir;
    std::vector<std::string> host_components;
    fs::path folder = best->second;
    // The components below the root, one by one.
    std::string_view rest(text);
    rest.remove_prefix(best->second.native() == "/" ? 1 : best->second.native().size());
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name == "." || name.empty()) continue;
        // A hidden folder has no DOS name.
        if (name[0] == '.') return std::nullopt;
        // The folder's listing in force, or one of its own; the alias of
        // the one name without all of the folder's where it is its own.
        std::string alias = AsciiUpper(name);
        try {
            if (ListingScope* scope = ListingScope::Active()) {
                if (scope->Listed(folder) || !scope->KnownOwnAlias(folder, name)) {
                    const FolderListing& listing = scope->Listing(folder);
                    const std::vector<std::string>& names = listing.names();
                    const auto at = std::find(names.begin(), names.end(), name);
                    if (at != names.end()) alias = listing.AliasOf(static_cast<std::size_t>(at - names.begin()));
                }
            } else {
                const std::vector<std::string> names = VisibleNames(folder);
                const auto at = std::find(names.begin(), names.end(), name);
                if (at != names.end()) alias = AliasAt(names, static_cast<std::size_t>(at - names.begin()));
            }
        } catch (const Failure&) {
            return std::nullopt;
        }
        dos_dir += "\\" + alias;
        host_components.push_back(name);
        folder /= name;
    }
    if (dos_dir.empty()) dos_dir = "\\";
    return Location{best->first, dos_dir, std::move(host_components)};
}

std::optional<std::string> DriveMap::DosPathOf(const fs::path& host) const {
    const std::optional<Location> location = Locate(host);
    if (!location) return std::nullopt;
    return std::string(1, location->letter) + ":" + location->dos_dir;
}

}  // namespace dos
