#pragma once
// Writing members into a target folder safely. The rules of every
// personality:
//  - nothing is written outside the target: drive letters, leading slashes
//    and '..' in member names are removed; links in an archive are not
//    followed; no path is followed through a link that already stands in the
//    target (each component is opened from the target's descriptor with
//    O_NOFOLLOW);
//  - an existing file is not overwritten without a yes or an overwrite
//    switch; the question is asked only where a terminal can answer it, with
//    none the member is skipped and the run says so;
//  - a member is written to a temporary (or, for a new file, an unnamed)
//    file beside its place and put there only when it was complete and its
//    CRC right, so a damaged member never replaces a good file nor leaves
//    a part of itself.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zkarc {

enum class OverwriteMode { Ask, Always, Never };

// A file written under a temporary name (a new archive beside its final
// name): a signal that ends the run (SIGINT, SIGTERM, SIGHUP) removes it on
// the way out, as it does the members' temporary files. `name` is relative
// to the folder `dir_fd` is open on; Keep... forgets it again.
void RemoveOnInterrupt(int dir_fd, const std::string& name);
void KeepOnInterrupt(int dir_fd, const std::string& name);

// A file that replaces `final_path` (or is made there) only once whole. It
// is written under a hidden temporary name of the owned form
// (dos/drives/owned_temp.h) beside it (stale ones are swept
// from the folder first), its owner's alone while written, and goes on a
// signal at any moment or when dropped unfinished; Commit puts it in place
// with the old file's mode, a new one's (what the umask leaves of 0666)
// where there was none.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::filesystem::path& final_path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // errno of what made it not ok, or of a Commit that failed.
    int error() const { return error_; }
    // The mode, fsync, close and rename; false with error() set.
    bool Commit();

private:
    std::filesystem::path final_, temp_;
    std::string name_;  // the temporary file's name in its folder
    int dir_fd_ = -1;   // the folder, for removing the file on a signal
    int fd_ = -1;
    int error_ = 0;
};

// Separators '\' and '/', drive letters, leading separators, '.' and '..'
// removed; empty when nothing is left. flatten keeps the last component only.
std::optional<std::string> CleanMemberPath(std::string_view member_name, bool flatten);

class ExtractTarget {
public:
    // Throws dos::Failure when the folder cannot be opened.
    ExtractTarget(const std::string& host_folder, OverwriteMode mode);
    ~ExtractTarget();
    ExtractTarget(const ExtractTarget&) = delete;
    ExtractTarget& operator=(const ExtractTarget&) = delete;

    class Output {
    public:
        Output() = default;
        Output(Output&&) noexcept;
        Output& operator=(Output&&) noexcept;
        ~Output();                                       // not committed: the temporary file is removed
        bool Write(const void* data, std::size_t size);  // false on a host error (message in error())
        // Renames the finished file into place and sets its time; a
        // read-only file loses its write bits.
        bool Commit(std::uint32_t dos_datetime, bool read_only = false);
        const std::string& error() const { return error_; }

    private:
        friend class ExtractTarget;
        int dir_fd_ = -1;
        bool owns_dir_ = true;  // false: the target's own descriptor, which outlives the output
        int fd_ = -1;
        bool unnamed_ = false;  // an O_TMPFILE file, named at Commit
        std::string temp_name_, final_name_, error_;
    };

    // For a cleaned member path: an output, or nothing with the reason in
    // `why` ("exists, skipped", "a link stands in the way", ...). Safe on
    // several threads at once when `question` is given: an existing file
    // that would need the user's answer is then left alone and *question
    // set, for a call without it (on the thread that may ask) to decide.
    std::optional<Output> Create(const std::string& clean_path, std::string& why, bool* question = nullptr);
    // Creates a folder member (no links followed).
    bool MakeFolder(const std::string& clean_path, std::string& why);

private:
    void SweepOnce(int dir_fd);

    int root_fd_ = -1;
    std::once_flag root_swept_;
    std::mutex swept_mutex_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> swept_;  // folders (device, inode) already swept
    OverwriteMode mode_;
    std::atomic<bool> all_yes_{false};
};

}  // namespace zkarc
