#pragma once
// The interpreter's state and the running of command lines: one current
// drive and directory per drive (the session, saved after every change so
// the front end sees it), the last exit status, ECHO, and the pipelines.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dos/command/syntax.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/files.h"
#include "dos/drives/session.h"

namespace command {

// Where one command reads and writes: the terminal, a redirected file or a
// pipe. Internal commands write their messages to `out`, as DOS did, so
// "dir X > FILE" puts "File not found" into FILE.
struct Io {
    std::FILE* in;
    std::FILE* out;
    std::FILE* err;
};

// The drive map or the session could not be opened when a command first
// needed them: the interpreter cannot go on.
class WorldUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Shell {
public:
    // Opens the user's drive map and the session when a command first
    // needs them (throws WorldUnavailable then): "VER" or "ECHO" need
    // neither.
    Shell();
    Shell(dos::DriveMap drives, dos::Session session);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs one line; returns its status (internal commands 0 or 1, programs
    // their exit status, 128+n for a signal). Blank lines keep the status.
    int RunLine(std::string_view line);

    int last_status() const { return last_status_; }
    bool exit_requested() const { return exit_requested_; }
    void RequestExit() { exit_requested_ = true; }
    bool echo_on() const { return echo_on_; }
    void set_echo(bool on) { echo_on_ = on; }
    // "C:\ZELKOR>"
    std::string Prompt() const;

    dos::Session& session() { return World().session; }
    const dos::DriveMap& drives() const { return World().drives; }
    dos::FileServices& files() { return World().files; }
    // Opens them now if not yet done.
    void OpenWorld() const { World(); }
    // Bytes read from the terminal beyond the key or line they ended:
    // the next prompt's, whichever reads it (line, DIR /P, a question).
    std::string& typeahead() { return typeahead_; }
    // After every change of drive or directory.
    void SaveSession() { session().Save(); }

    // The host folder of the current directory of the current drive, where
    // programs start. Throws dos::Failure.
    std::filesystem::path HostWorkingDirectory() const;

private:
    int RunPipeline(const Pipeline& pipeline);
    int RunSingleStage(const Stage& stage);

    struct Loaded {
        Loaded(dos::DriveMap map, dos::Session state)
            : drives(std::move(map)), session(std::move(state)), files(session, drives) {}
        dos::DriveMap drives;
        dos::Session session;
        dos::FileServices files;
    };
    Loaded& World() const;

    mutable std::unique_ptr<Loaded> world_;
    int last_status_ = 0;
    bool exit_requested_ = false;
    bool echo_on_ = true;
    std::string typeahead_;
};

// Runs an internal command when `word` names one; returns false otherwise.
// Failures are shown on io.out and give status 1.
bool RunBuiltin(Shell& shell, Io& io, const CommandLine& command, int& status);
bool IsBuiltin(const CommandLine& command);

}  // namespace command
