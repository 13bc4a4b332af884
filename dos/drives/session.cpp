#include "dos/drives/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "dos/drives/ascii.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/owned_temp.h"

namespace fs = std::filesystem;

namespace dos {

namespace {

constexpr const char* kEnvName = "ZK_DOS_SESSION";
const std::string kRoot = "\\";

int Index(char letter) {
    const char upper = AsciiUpper(letter);
    return (upper >= 'A' && upper <= 'Z') ? upper - 'A' : -1;
}

// A directory as the session keeps it: absolute, backslashes, no trailing
// backslash except for the root.
std::string NormalDir(std::string dir) {
    for (char& c : dir) {
        if (c == '/') c = '\\';
    }
    if (dir.empty() || dir[0] != '\\') dir.insert(dir.begin(), '\\');
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    return dir;
}

struct State {
    char drive = 'C';
    std::array<std::string, 26> dirs;
};

// A file without a valid "drive=" line, or with a line that is not an
// entry, or a directory entry for no drive letter, is garbled: the caller
// falls back rather than half-trusting it.
// True when `file` can be read and its bytes are `text`, no more, no less.
bool HoldsExactly(const fs::path& file, std::string_view text) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string held;
    char buffer[4096];
    ssize_t got;
    while (held.size() <= text.size() && (got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        held.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return held == text;
}

std::optional<State> ParseFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    State state;
    state.dirs.fill(kRoot);
    bool have_drive = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "drive") {
            if (value.size() != 1 || Index(value[0]) < 0) return std::nullopt;
            state.drive = AsciiUpper(value[0]);
            have_drive = true;
        } else if (key.size() == 1 && Index(key[0]) >= 0) {
            if (value.empty() || value[0] != '\\') return std::nullopt;
            state.dirs[Index(key[0])] = NormalDir(value);
        } else if (key.size() == 1) {
            return std::nullopt;
        }
        // Longer keys are entries a later version may add: passed over.
    }
    if (!have_drive) return std::nullopt;
    return state;
}

std::string Serialize(char drive, const std::array<std::string, 26>& dirs) {
    std::string text = std::string("drive=") + drive + "\n";
    for (int i = 0; i < 26; ++i) {
        text += static_cast<char>('A' + i);
        text += '=';
        text += dirs[i];
        text += '\n';
    }
    return text;
}

void WriteAll(int fd, const std::string& text, const std::string& operation) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, operation);
        }
        done += static_cast<std::size_t>(n);
    }
}

// $XDG_RUNTIME_DIR counts only when it is ours and closed to others, as the
// standard promises; otherwise nothing is put there.
bool UsableRuntimeDir(const char* dir) {
    if (dir == nullptr || dir[0] != '/') return false;
    struct stat st {};
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != getuid() || (st.st_mode & 0077) != 0) return false;
    return access(dir, W_OK | X_OK) == 0;
}

}  // namespace

Session::Session() { dirs_.fill(kRoot); }

Session Session::Load(const DriveMap& drives) {
    Session session;
    const char* name = std::getenv(kEnvName);
    if (name != nullptr && name[0] != '\0') {
        if (auto state = ParseFile(name)) {
            session.current_drive_ = state->drive;
            session.dirs_ = std::move(state->dirs);
            session.file_ = name;
            return session;
        }
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        // getcwd gives the real path: nothing to resolve in it.
        if (const auto location = drives.LocateReal(cwd)) {
            session.current_drive_ = location->letter;
            session.dirs_[Index(location->letter)] = location->dos_dir;
            session.host_dirs_[Index(location->letter)] = location->host_components;
            session.has_host_dir_[Index(location->letter)] = true;
        }
    }
    return session;
}

Session Session::Create() {
    Session session;
    fs::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (UsableRuntimeDir(runtime)) {
        folder = runtime;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        std::string scratch = (fs::path(base) / "zelkor-XXXXXX").string();
        if (mkdtemp(scratch.data()) == nullptr) ThrowErrno(errno, "create session folder in " + base);
        folder = scratch;
        session.owns_folder_ = true;
    }
    std::string file = (folder / "zelkor-session-XXXXXX").string();
    const int fd = mkostemp(file.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (session.owns_folder_) rmdir(folder.c_str());
        ThrowErrno(error, "create session file in " + folder.string());
    }
    session.file_ = file;
    try {
        WriteAll(fd, Serialize(session.current_drive_, session.dirs_), "write " + file);
    } catch (...) {
        close(fd);
        session.Remove();
        throw;
    }
    close(fd);
    setenv(kEnvName, file.c_str(), 1);
    return session;
}

void Session::Remove() {
    if (file_.empty()) return;
    unlink(file_.c_str());
    if (owns_folder_) rmdir(file_.parent_path().c_str());
    const char* name = std::getenv(kEnvName);
    if (name != nullptr && file_ == name) unsetenv(kEnvName);
    file_.clear();
    owns_folder_ = false;
}

void Session::Save() const {
    if (file_.empty()) return;
    const std::string text = Serialize(current_drive_, dirs_);
    // The front end saves before every command it runs, nearly always a
    // state the file holds already; replacing the file then costs a rename
    // and, on ext4, a forced write-out of the new file and the freeing of
    // the old one, more than the rest of a small listing.
    if (HoldsExactly(file_, text)) return;
    // Readers open the file at any moment: they must see the old state or
    // the new one, never half of either, so a new file replaces it whole.
    // A scratch file left by a writer killed outright goes at this
    // process's first save.
    static const bool swept = (SweepOwnedTemps(file_.parent_path().string()), true);
    (void)swept;
    std::string scratch;
    const int fd = CreateOwnedTemp(file_.parent_path().string(), file_.filename().string(), scratch);
    if (fd < 0) ThrowErrno(errno, "save session " + file_.string());
    try {
        WriteAll(fd, text, "save session " + file_.string());
    } catch (...) {
        close(fd);
        unlink(scratch.c_str());
        throw;
    }
    if (close(fd) != 0 || rename(scratch.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        unlink(scratch.c_str());
        ThrowErrno(error, "save session " + file_.string());
    }
}

void Session::Reload() {
    if (file_.empty()) return;
    if (auto state = ParseFile(file_)) {
        current_drive_ = state->drive;
        dirs_ = std::move(state->dirs);
    }
}

void Session::set_current_drive(char letter) {
    if (Index(letter) >= 0) current_drive_ = AsciiUpper(letter);
}

const std::string& Session::current_dir(char letter) const {
    const int i = Index(letter);
    return i >= 0 ? dirs_[i] : kRoot;
}

void Session::set_current_dir(char letter, std::string dos_dir) {
    const int i = Index(letter);
    if (i < 0) return;
    dirs_[i] = NormalDir(std::move(dos_dir));
    has_host_dir_[i] = false;
    host_dirs_[i].clear();
}

const std::vector<std::string>* Session::host_dir(char letter) const {
    const int i = Index(letter);
    return i >= 0 && has_host_dir_[i] ? &host_dirs_[i] : nullptr;
}

}  // namespace dos
