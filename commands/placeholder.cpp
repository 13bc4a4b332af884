// Stand-ins until the commands are written: each goes straight back to the
// main screen.
#include "commands/command_context.h"
#include "screen/restart.h"

namespace commands {

void ViewCommand(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void ConvertCommand(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void FoldCommand(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void DosShell(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void DirDisplay(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void TypeCommand(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }
void UnfoldCommand(CommandContext&) { screen::EnterRestart(screen::RestartPoint::Redraw); }

}  // namespace commands
