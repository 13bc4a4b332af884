// Fold (F5) makes a new archive in the target from up to eight file
// specifications of the source; unfold (F10) extracts an archive of the
// source into the target. Both end at ProgramStart, so the panes show the
// result at once; an archiver that reports a failure (a status not 0) first
// waits for a key, or its message would flash by and the failure look like
// success.
#include "commands/archive_kinds.h"
#include "commands/command_context.h"
#include "commands/command_lines.h"
#include "platform/console.h"
#include "screen/main_screen.h"
#include "screen/prompts.h"
#include "screen/restart.h"
#include "screen/text.h"

namespace commands {

namespace {

// Where each slot shows in the FileBoxes, one column inside its field.
constexpr std::array<std::pair<int, int>, 8> kFileBoxes = {
    {{10, 43}, {10, 63}, {12, 43}, {12, 63}, {14, 43}, {14, 63}, {16, 43}, {16, 63}}};

[[noreturn]] void RunThenRestart(CommandContext& context, const std::string& line) {
    context.console.SetColors(context.palette.TextColor, 0);
    context.console.ClearScreen();
    context.ProbeDrives();
    if (context.RunCommand(line) != 0) screen::WaitAnyKey(context.console, context.palette);
    screen::EnterRestart(screen::RestartPoint::ProgramStart);
}

FileList AskFileList(CommandContext& context) {
    platform::Console& console = context.console;
    FileList files;
    screen::ClearMessageArea(console, context.palette);
    console.MoveCursor(21, 24);
    console.WriteLine("List each file to be added to the archive:");
    for (std::size_t n = 0; n < files.size(); ++n) {
        console.SetColors(context.palette.TextColor, 0);
        console.MoveCursor(22, 24);
        console.WriteText("Enter file #");
        console.WriteText(" " + std::to_string(n + 1) + " ");
        console.WriteLine(":");
        console.SetColors(0, 7);
        console.MoveCursor(22, 42);
        console.WriteSpaces(14);
        console.MoveCursor(22, 43);
        // As many characters as fit before the window's right frame.
        files[n] = console.EnterLine(78 - 43 + 1);
        // "*.*" ends the list and stays in it; so does an empty entry,
        // which adds nothing.
        if (files[n].empty() || files[n] == "*.*") break;
        for (std::size_t slot = 0; slot < files.size(); ++slot) {
            if (files[slot].empty()) continue;
            console.MoveCursor(kFileBoxes[slot].first, kFileBoxes[slot].second);
            console.WriteText(files[slot]);
        }
    }
    return files;
}

}  // namespace

void FoldCommand(CommandContext& context) {
    platform::Console& console = context.console;
    const FileList files = AskFileList(context);
    screen::ClearMessageArea(console, context.palette);
    const std::string archive =
        screen::EntryField(console, context.palette, "Enter the new archive file name: (ex. filename.EXT)", 14);
    console.MoveCursor(10, 24);
    console.WriteText(archive);
    console.SetColors(context.palette.TextColor, 0);
    screen::ConfirmEntry(console, context.palette);
    const auto kind = KindFromName(archive);
    if (!kind) screen::EnterRestart(screen::RestartPoint::Redraw);
    RunThenRestart(context, FoldLine(*kind, screen::TrimTrailingBlanks(context.SourcePath),
                                     screen::TrimTrailingBlanks(context.TargetDir), archive, files));
}

void UnfoldCommand(CommandContext& context) {
    screen::ClearMessageArea(context.console, context.palette);
    const std::string archive =
        screen::EntryField(context.console, context.palette, "Enter the archive to be unFOLDed (ex. filename.EXT)", 14);
    screen::ConfirmEntry(context.console, context.palette);
    const auto kind = KindFromName(archive);
    if (!kind) screen::EnterRestart(screen::RestartPoint::Redraw);
    RunThenRestart(context, UnfoldLine(*kind, screen::TrimTrailingBlanks(context.SourcePath),
                                       screen::TrimTrailingBlanks(context.TargetPath), archive));
}

}  // namespace commands
