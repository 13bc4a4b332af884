#pragma once
// What a function-key command gets from the program when the main window
// dispatches it. A command never returns: it ends by entering a restart
// point (screen/restart.h): Redraw when it is refused or abandoned,
// ProgramStart when it has run its command line. Failures are thrown as
// dos::Failure; wrap every drive query, file opening and command line in
// screen::RetryWhileNotReady (screen/drive_retry.h), or use the two
// callbacks below, which already are.
//
// Screen pieces a command uses live in screen/: ClearMessageArea
// (main_screen.h), EntryField, ConfirmEntry, PickSourceTarget, WaitAnyKey
// (prompts.h), TrimTrailingBlanks, UpperCase, LowerCase (text.h).
#include <functional>
#include <string>
#include <string_view>

#include "screen/palette.h"

namespace dos {
class DriveMap;
class FileServices;
class Session;
}  // namespace dos

namespace platform {
class Console;
}

namespace commands {

struct CommandContext {
    platform::Console& console;
    dos::FileServices& files;
    dos::Session& session;
    const dos::DriveMap& drives;
    // The palette in force (TextColor for prompts; F1 may have changed it).
    const screen::Palette& palette;

    // The settings record as the last Redraw read it: 50 characters each,
    // blank-padded; strip the blanks before use.
    std::string SourcePath;
    std::string TargetPath;
    // The working copy of TargetPath that Redraw took (fold uses it).
    std::string TargetDir;
    std::string CurrentDrive;  // "C:"
    std::string HomeDir;       // "C:\ZELKOR", the current directory

    // Queries the drives of both paths; shows the not-ready message and
    // retries until both answer.
    std::function<void()> ProbeDrives;
    // platform::RunCommand with the not-ready retry around it; gives the
    // exit status. Throws dos::Failure 5 for a line over 124 characters.
    std::function<int(std::string_view line)> RunCommand;
    // The same with no terminal on the command's standard input, for a
    // step that must never stop at a question.
    std::function<int(std::string_view line)> RunUnattended;
    // The same again, the command's standard output taken into `output`
    // instead of shown, as "> FILE" would write it into a file.
    std::function<int(std::string_view line, std::string& output)> RunCapturing;
    // RunUnattended, the archiver asked for its member list as well
    // (platform::RunCommand's `member_list`), which lands in `member_list`.
    std::function<int(std::string_view line, std::string& member_list)> RunUnattendedListing;
    // RunCommand, the archiver asked to run the check line `then` after its
    // own once that has ended with status 0 (platform::RunCommand's
    // `then`): its output lands in `output`, and its status is the one
    // given; `output` stays empty where the check did not run so.
    std::function<int(std::string_view line, std::string_view then, std::string& output)> RunThen;
};

// The entry points, one per function key; each is [[noreturn]].
[[noreturn]] void ViewCommand(CommandContext& context);     // F3
[[noreturn]] void ConvertCommand(CommandContext& context);  // F4
[[noreturn]] void FoldCommand(CommandContext& context);     // F5
[[noreturn]] void DosShell(CommandContext& context);        // F6
[[noreturn]] void DirDisplay(CommandContext& context);      // F7
[[noreturn]] void TypeCommand(CommandContext& context);     // F9
[[noreturn]] void UnfoldCommand(CommandContext& context);   // F10

}  // namespace commands
