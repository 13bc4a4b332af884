// The DOS shell (F6) and the wide listing (F7): the whole screen goes to
// the interpreter, and ProgramStart follows, so a drive changed in the
// shell moves HomeDir with it.
#include "commands/command_context.h"
#include "commands/command_lines.h"
#include "platform/console.h"
#include "screen/prompts.h"
#include "screen/restart.h"
#include "screen/text.h"

namespace commands {

void DosShell(CommandContext& context) {
    platform::Console& console = context.console;
    console.SetColors(7, 0);
    console.ClearScreen();
    console.MoveCursor(1, 25);
    console.WriteLine(" Type EXIT to return to ZEL-KOR ");
    context.ProbeDrives();
    context.RunCommand("");
    console.ClearScreen();
    screen::EnterRestart(screen::RestartPoint::ProgramStart);
}

void DirDisplay(CommandContext& context) {
    const std::string pick = screen::PickSourceTarget(context.console, context.palette);
    const std::string path = screen::TrimTrailingBlanks(pick == "a" ? context.SourcePath : context.TargetPath);
    context.console.SetColors(context.palette.TextColor, 0);
    context.console.ClearScreen();
    if (const auto line = DirDisplayLine(path)) {
        context.ProbeDrives();
        context.RunCommand(*line);
    }
    screen::WaitAnyKey(context.console, context.palette);
    screen::EnterRestart(screen::RestartPoint::ProgramStart);
}

}  // namespace commands
