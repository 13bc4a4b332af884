#include "settings/setup.h"

#include <optional>
#include <string>

#include "dos/drives/drive_map.h"
#include "dos/drives/files.h"
#include "platform/console.h"
#include "screen/drive_retry.h"
#include "screen/main_screen.h"
#include "screen/prompts.h"
#include "screen/restart.h"
#include "screen/text.h"
#include "settings/settings.h"

namespace settings {
namespace {

constexpr std::size_t kPathMaxLength = 48;  // as the prompt says
constexpr std::string_view kRefusedPath = "A path cannot hold < > | \" or control characters";

// One path typed into the 50-wide field; an empty entry (EnterLine drops
// blanks, so blanks alone are empty too) puts the path read last back. A
// path that could not stand in a command line is refused with a message
// below the field and asked for again; it never reaches the file.
[[noreturn]] void EnterPath(platform::Console& console, const screen::Palette& palette, dos::FileServices& files,
                            SettingsState& state, std::string_view prompt, std::string& path,
                            const std::string& saved_path) {
    screen::ClearMessageArea(console, palette);
    for (;;) {
        std::string typed = screen::EntryField(console, palette, prompt, 50, kPathMaxLength);
        if (typed.empty()) typed = saved_path;
        // A Linux path is taken as the drive whose root holds it.
        if (typed.starts_with('/')) {
            if (const std::optional<std::string> dos_path = files.drives().DosPathOf(typed)) typed = *dos_path;
        }
        console.SetColors(palette.TextColor, 0);
        console.MoveCursor(23, 24);
        console.WriteSpaces(55);
        if (IsDosPathText(typed)) {
            path = std::move(typed);
            break;
        }
        console.Beep();
        console.MoveCursor(23, 24);
        console.WriteText(kRefusedPath);
    }
    screen::ConfirmEntry(console, palette);
    screen::RetryWhileNotReady(console, [&] { SaveSettings(files, state); });
    screen::EnterRestart(screen::RestartPoint::Redraw);
}

}  // namespace

void SetupCommand(platform::Console& console, const screen::Palette& palette, dos::FileServices& files,
                  SettingsState& state) {
    screen::ClearMessageArea(console, palette);
    console.SetColors(palette.TextColor, 0);
    console.MoveCursor(20, 39);
    console.WriteLine("<< SET DEFAULTS MENU >>");
    console.MoveCursor(22, 23);
    console.WriteLine("(a)ESC  (b)Source Drive & Path  (c)Target Drive & Path");
    for (;;) {
        const std::string choice = screen::LowerCase(console.PollKey());
        if (choice == "a" || choice == "\x1b") screen::EnterRestart(screen::RestartPoint::Redraw);
        if (choice == "b") {
            EnterPath(console, palette, files, state, "Source Drive & Path: (48 char. max.)", state.SourceDir,
                      state.SavedSourceDir);
        }
        if (choice == "c") {
            EnterPath(console, palette, files, state, "Target Drive & Path: (48 char. max.)", state.TargetDir,
                      state.SavedTargetDir);
        }
    }
}

void SwapCommand(platform::Console& console, dos::FileServices& files, SettingsState& state) {
    screen::RetryWhileNotReady(console, [&] { SwapSettings(files, state); });
    screen::EnterRestart(screen::RestartPoint::Redraw);
}

}  // namespace settings
