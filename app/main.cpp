// zelkor: takes the terminal, creates the DOS session and runs the program
// until the exit question is answered with "y".
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/start_options.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"
#include "platform/console.h"
#include "platform/restore.h"
#include "platform/terminal.h"
#include "platform/video_memory.h"

namespace {

// The session file we created, removed by a restore step as well, so a
// signal does not leave it behind. A fixed buffer: the step runs in a
// signal handler.
char g_session_file[4096];

void RemoveSessionFile() noexcept {
    if (g_session_file[0] != '\0') unlink(g_session_file);
    g_session_file[0] = '\0';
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
    if (file.size() < sizeof g_session_file) {
        std::memcpy(g_session_file, file.c_str(), file.size() + 1);
        platform::PushRestoreStep(RemoveSessionFile);
    }
    return created;
}

// The folders of the command line as DOS paths; a folder refused ends the
// run before the screen is taken, with the reason on standard error.
bool CheckStartFolders(const app::StartOptions& options, const dos::Session& session,
                       const dos::DriveMap& drives, app::StartFolders& folders) {
    const std::pair<const std::string*, std::string*> pairs[] = {
        {&options.source, &folders.source}, {&options.target, &folders.target}};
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

}  // namespace

int main(int argc, char** argv) {
    const app::StartOptions options =
        app::ParseStartOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (options.action) {
        case app::StartOptions::Action::Help:
            std::cout << app::kZelkorUsage;
            return std::cout.flush() ? 0 : 1;
        case app::StartOptions::Action::Version:
            std::cout << app::VersionText();
            return std::cout.flush() ? 0 : 1;
        case app::StartOptions::Action::Refuse:
            std::cerr << "zelkor: " << options.complaint << "\n" << app::kZelkorShortUsage;
            return 2;
        case app::StartOptions::Action::Run:
            break;
    }
    app::ProgramEnd end;
    try {
        const dos::DriveMap drives = dos::DriveMap::Open();
        bool owned = false;
        dos::Session session = OpenSession(drives, owned);
        app::StartFolders folders;
        if (!CheckStartFolders(options, session, drives, folders)) {
            if (owned) {
                platform::PopRestoreStep(RemoveSessionFile);
                session.Remove();
                g_session_file[0] = '\0';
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
        }
    } catch (const std::exception& error) {
        platform::RunRestoreSteps();
        std::cerr << "zelkor: " << error.what() << "\n";
        return 1;
    }
    if (!end.message.empty()) std::cerr << end.message << "\n";
    return end.status;
}
