#pragma once
// F2 (setup: type a new source or target path and save it) and F8 (swap the
// two paths in the settings file). Both end at the Redraw restart point,
// which reads the file again and lists both folders anew.
namespace dos {
class FileServices;
}
namespace platform {
class Console;
}
namespace screen {
struct Palette;
}

namespace settings {

struct SettingsState;

[[noreturn]] void SetupCommand(platform::Console& console, const screen::Palette& palette, dos::FileServices& files,
                               SettingsState& state);
[[noreturn]] void SwapCommand(platform::Console& console, dos::FileServices& files, SettingsState& state);

}  // namespace settings
