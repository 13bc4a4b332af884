// zelkor: takes the terminal, creates the DOS session and runs the program
// until the exit question is answered with "y".
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/start_options.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "platform/console.h"
#include "platform/restore.h"
#include "platform/terminal.h"
#include "platform/video_memory.h"

namespace {

// The session file we created, removed by a restore step as well, so a
// signal does not leave it behind; with it the private folder it was made
// in, when there is one. Fixed buffers: the step runs in a signal handler.
char g_session_file[4096];
char g_session_folder[4096];

void RemoveSessionFile() noexcept {
    if (g_session_file[0] != '\0') unlink(g_session_file);
    if (g_session_folder[0] != '\0') rmdir(g_session_folder);
    g_session_file[0] = '\0';
    g_session_folder[0] = '\0';
}

// Started from a shell of another zelkor, the session exists already and
// belongs to that one; otherwise we create it and remove it at the end.
dos::Session OpenSession(const dos::DriveMap& drives, bool& owned) {
    owned = false;
    if (std::getenv("ZK_DOS_SESSION") != nullptr) {
        dos::Session inherited = dos::Session::Load(drives);
        if (!inherited.file().empty()) return inherited;
    }
    owned = true;
    dos::Session created = dos::Session::Create();
    const std::string file = created.file().string();
    const std::string folder = created.owns_folder() ? created.file().parent_path().string() : "";
    if (file.size() < sizeof g_session_file && folder.size() < sizeof g_session_folder) {
        std::memcpy(g_session_file, file.c_str(), file.size() + 1);
        std::memcpy(g_session_folder, folder.c_str(), folder.size() + 1);
        platform::PushRestoreStep(RemoveSessionFile);
    }
    return created;
}

// The folders of the command line as DOS paths; a folder refused ends the
// run before the screen is taken, with the reason on standard error.
bool CheckStartFolders(const app::StartOptions& options, const dos::Session& session, const dos::DriveMap& drives,
                       app::StartFolders& folders) {
    const std::pair<const std::string*, std::string*> pairs[] = {{&options.source, &folders.source},
                                                                 {&options.target, &folders.target}};
    for (const auto& [typed, folder] : pairs) {
        if (typed->empty()) continue;
        std::string why;
        const std::optional<std::string> dos_path = app::StartFolder(*typed, session, drives, why);
        if (!dos_path) {
            std::cerr << "zelkor: " << *typed << ": " << why << "\n";
            return false;
        }
        *folder = *dos_path;
    }
    return true;
}

// One program at a time keeps C:\ZELKOR: two would share its listing files,
// its settings and the convert folder. The lock is on the folder itself
// (flock(2)), so it leaves no file behind and goes with the process however
// it ends. False when another program holds it.
bool LockHome(const dos::DriveMap& drives, std::string& where) {
    std::filesystem::path home;
    try {
        home = drives.Root('C') / "ZELKOR";
    } catch (const dos::Failure& failure) {
        // A C: that is not there holds nothing to share; the program asks
        // for the drive as everywhere else.
        if (failure.code() == dos::FailureCode::DiskNotReady) return true;
        throw;
    }
    where = "C:\\ZELKOR (" + home.string() + ")";
    if (mkdir(home.c_str(), 0777) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + where + ": " + std::strerror(errno));
    }
    const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + where + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return false;
        throw std::runtime_error("cannot lock " + where + ": " + std::strerror(error));
    }
    return true;  // held until the process ends
}

}  // namespace

int main(int argc, char** argv) {
    const app::StartOptions options =
        app::ParseStartOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (options.action) {
        case app::StartOptions::Action::Help: std::cout << app::kZelkorUsage; return std::cout.flush() ? 0 : 1;
        case app::StartOptions::Action::Version: std::cout << app::VersionText(); return std::cout.flush() ? 0 : 1;
        case app::StartOptions::Action::Refuse:
            std::cerr << "zelkor: " << options.complaint << "\n" << app::kZelkorShortUsage;
            return 2;
        case app::StartOptions::Action::Run: break;
    }
    app::ProgramEnd end;
    try {
        const dos::DriveMap drives = dos::DriveMap::Open();
        drives.MakeOwnDriveC();
        std::string home;
        if (!LockHome(drives, home)) {
            std::cerr << "zelkor: Zel-Kor is already running in " << home << "\n";
            return 1;
        }
        bool owned = false;
        dos::Session session = OpenSession(drives, owned);
        app::StartFolders folders;
        if (!CheckStartFolders(options, session, drives, folders)) {
            if (owned) {
                platform::PopRestoreStep(RemoveSessionFile);
                session.Remove();
                g_session_file[0] = '\0';
                g_session_folder[0] = '\0';
            }
            return 2;
        }
        {
            platform::Terminal terminal;
            platform::Video().SetMonochrome(!terminal.IsColour());
            platform::Console console(platform::Video(), terminal);
            end = app::RunZelkor(console, session, drives, folders);
        }  // the terminal is restored here, before anything is said
        if (owned) {
            platform::PopRestoreStep(RemoveSessionFile);
            session.Remove();
            g_session_file[0] = '\0';
            g_session_folder[0] = '\0';
        }
    } catch (const std::exception& error) {
        platform::RunRestoreSteps();
        std::cerr << "zelkor: " << error.what() << "\n";
        return 1;
    }
    if (!end.message.empty()) std::cerr << end.message << "\n";
    return end.status;
}
