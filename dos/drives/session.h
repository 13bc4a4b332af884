#pragma once
// DOS keeps one current drive and one current directory per drive for the
// whole machine. The session file emulates that across our processes: it is
// named by ZK_DOS_SESSION, private to the user (0600), and holds the current
// drive and the current directory of every drive. The front end creates it;
// the interpreter writes it back when it changes drive or directory.
//
// File format, text, one entry per line:
//   drive=C
//   C=\ZELKOR
//   D=\       (the root; every drive not named is at its root)
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace dos {

class DriveMap;

class Session {
public:
    // From ZK_DOS_SESSION when set and readable; otherwise a session that
    // lives only in this process, whose drive and directory come from the
    // host working directory when it lies inside a drive, else C:\.
    static Session Load(const DriveMap& drives);

    // Creates a new session file (current drive C:, every directory the
    // root) safely in $XDG_RUNTIME_DIR or a private temporary folder, and
    // sets ZK_DOS_SESSION in this process's environment so children inherit
    // it. Remove() deletes the file again.
    static Session Create();
    void Remove();

    // Writes the state back to the session file (atomically); a session
    // without a file keeps its state in memory only.
    void Save() const;
    // Reads the file again (after a child may have changed it).
    void Reload();

    char current_drive() const { return current_drive_; }
    void set_current_drive(char letter);
    // The current directory of a drive as an absolute DOS path without the
    // drive: "\" or "\ZELKOR\SUB", in the canonical (alias) spelling.
    const std::string& current_dir(char letter) const;
    void set_current_dir(char letter, std::string dos_dir);
    // A program started outside a session keeps the host names of its
    // working directory, so relative paths start there even when the 8.3
    // aliases on the way change meanwhile (a busy /tmp renumbers them as
    // its neighbours come and go). Nothing once the directory was changed.
    const std::vector<std::string>* host_dir(char letter) const;

    const std::filesystem::path& file() const { return file_; }
    // Whether the file sits in a private folder of its own, which goes with it.
    bool owns_folder() const { return owns_folder_; }

private:
    Session();
    char current_drive_ = 'C';
    std::array<std::string, 26> dirs_;
    std::array<std::vector<std::string>, 26> host_dirs_;
    std::array<bool, 26> has_host_dir_{};
    std::filesystem::path file_;  // empty: no session file
    bool owns_folder_ = false;    // file_ sits in a private folder we made
};

}  // namespace dos
