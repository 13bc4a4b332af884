#pragma once
// The running program: one state object, the three restart points and the
// main loop that enters them. Everything a pass builds lives in
// ProgramState; ProgramStart replaces it with a fresh one, so nothing
// accumulates from one restart to the next.
#include <string>

#include "panes/listings.h"
#include "screen/palette.h"
#include "settings/settings.h"

namespace dos {
class DriveMap;
class Session;
}  // namespace dos
namespace platform {
class Console;
}

namespace app {

struct ProgramState {
    screen::Palette palette;
    settings::SettingsState settings;
    panes::Listings listings;
    std::string PaneToken;
    std::string CurrentDrive;  // "C:"
    std::string HomeDir;       // CurrentDrive + "\ZELKOR"
};

// A failure that comes back this many times in a row before the idle state
// is reached ends the program instead of restarting it once more.
inline constexpr int kFailuresBeforeGivingUp = 5;

struct ProgramEnd {
    int status = 0;
    std::string message;  // for standard error, once the terminal is restored

    bool operator==(const ProgramEnd&) const = default;
};

// Folders given on the command line (DOS paths, checked), shown in the
// panes for this run in place of the settings file's; empty: the file's.
struct StartFolders {
    std::string source;
    std::string target;
};

// Runs from ProgramStart until "y" at the exit question (status 0) or a
// failure that will not go away (status 1 and what failed). The console
// must write into platform::Video(), where the frames are drawn.
ProgramEnd RunZelkor(platform::Console& console, dos::Session& session, const dos::DriveMap& drives,
                     const StartFolders& start = {});

}  // namespace app
