#pragma once
// The drive map: one symbolic link per drive letter, named "c:", "d:", ...
// in $XDG_CONFIG_HOME/zelkor/drives/ (default ~/.config/zelkor/drives/),
// the way Wine keeps its dosdevices. Created on first use with
//   c: -> $XDG_DATA_HOME/zelkor/drive_c (the folder is created too)
//   d: -> $HOME
//   z: -> /
// A letter without a link names no drive. A link whose target does not
// exist is a drive that is not ready (failure 71 on every access).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dos {

struct DriveEntry {
    char letter;                   // 'A'..'Z'
    std::filesystem::path target;  // what the link points to
    bool ready;                    // the target exists and is a folder
};

class DriveMap {
public:
    // The map of the current user, creating the default map when its folder
    // does not exist yet.
    static DriveMap Open();
    // A map kept in a given folder (tests).
    static DriveMap OpenAt(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // Letters are accepted in either case. Re-reads the link each time, so a
    // stick pulled out between two calls is noticed.
    bool Exists(char letter) const;
    // The drive's root on the host. Throws Failure 68 (no such drive) or
    // 71 (not ready).
    std::filesystem::path Root(char letter) const;
    std::vector<DriveEntry> List() const;
    // The real paths (symbolic links resolved) of the ready drives' roots,
    // in the order of List().
    std::vector<std::pair<char, std::filesystem::path>> RealRoots() const;

    // Drive C: is the program's own: when its link points at the default
    // folder ($XDG_DATA_HOME/zelkor/drive_c) and that folder is gone, it is
    // made again (empty), so a removed folder is not a drive that never
    // becomes ready. A C: the user pointed elsewhere is left as it is.
    void MakeOwnDriveC() const;

    // MOUNT: add or replace, remove. Throw Failure on host errors.
    void Add(char letter, const std::filesystem::path& target) const;
    void Remove(char letter) const;

    // The drive whose root holds this host path (the longest root wins),
    // with the DOS directory of the path on it ("\" or "\DATA\SUB").
    struct Location {
        char letter;
        std::string dos_dir;
        // The host names from the drive's root down to the folder.
        std::vector<std::string> host_components;
    };
    std::optional<Location> Locate(const std::filesystem::path& host) const;
    // The same for a path known to be real already: absolute, with no link,
    // "." or ".." in it (what getcwd gives).
    std::optional<Location> LocateReal(const std::filesystem::path& real) const;

    // The same as one DOS path: "D:\OLD" for $HOME/old with D: = $HOME.
    std::optional<std::string> DosPathOf(const std::filesystem::path& host) const;

private:
    explicit DriveMap(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace dos
