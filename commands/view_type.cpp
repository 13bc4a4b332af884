// View (F3) and type (F9): one archiver run on a cleared screen, held
// until a key, then ProgramStart. Neither changes a file.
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

std::string AskConfirmed(CommandContext& context, std::string_view prompt) {
    screen::ClearMessageArea(context.console, context.palette);
    std::string entry = screen::EntryField(context.console, context.palette, prompt, 14);
    context.console.SetColors(context.palette.TextColor, 0);
    screen::ConfirmEntry(context.console, context.palette);
    return entry;
}

[[noreturn]] void RunHeldUntilKey(CommandContext& context, const std::string& line) {
    context.console.SetColors(context.palette.TextColor, 0);
    context.console.ClearScreen();
    context.ProbeDrives();
    context.RunCommand(line);
    screen::WaitAnyKey(context.console, context.palette);
    screen::EnterRestart(screen::RestartPoint::ProgramStart);
}

}  // namespace

void ViewCommand(CommandContext& context) {
    for (;;) {
        const std::string archive = AskConfirmed(context, "Enter the archive to be VIEWed: (ex. filename.EXT)");
        // An empty name is not asked again: it fails here like any name
        // shorter than three characters.
        if (const auto kind = KindFromName(archive)) {
            RunHeldUntilKey(context, ViewLine(*kind, screen::TrimTrailingBlanks(context.SourcePath), archive));
        }
    }
}

void TypeCommand(CommandContext& context) {
    for (;;) {
        const std::string member = AskConfirmed(context, "Enter the file to be TYPEd: (ex. filename.EXT)");
        if (member.empty()) continue;
        std::string archive;
        do {
            archive = AskConfirmed(context, "Enter the archive this file is in: (ex. filename.EXT)");
        } while (archive.empty());
        if (const auto kind = KindFromName(archive)) {
            RunHeldUntilKey(context, TypeLine(*kind, screen::TrimTrailingBlanks(context.SourcePath), archive, member));
        }
        // A name without a kind asks for both names again.
    }
}

}  // namespace commands
