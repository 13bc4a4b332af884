#pragma once
// Running a command line through the command interpreter, the way the front
// end runs every listing, archiver and the shell.
//
// The interpreter is the value of the environment entry that begins exactly
// with "COMSPEC=" (a value beginning with '/' is a host path, any other a DOS
// path resolved through the drives), otherwise the bundled `command`. It gets
// "/C" and the line as two arguments, or no arguments for an interactive run.
// A line the bundled interpreter would only hand to one of the bundled
// archivers (plain words, the archiver's name first, at most a "> FILE" at
// the end, no COMSPEC) starts that archiver straight away, as the
// interpreter would have started it, its output in FILE.
// It runs in a pseudo terminal of 80x25 whose output lands in the video
// memory from the console's cursor on; the cursor is taken back at the end.
// Keys typed meanwhile go to the child.
#include <string>
#include <string_view>

namespace dos {
class Session;
class DriveMap;
}  // namespace dos

namespace platform {

class Console;

// Throws dos::Failure: 5 when the line is longer than 124 characters (before
// anything runs) or the interpreter cannot be started, 7 when it cannot be
// started for lack of memory; 71 when the current drive (or the drive of a
// DOS COMSPEC) is not ready. `line` is code page 437 (it is passed on as
// UTF-8). Returns the child's exit status (0-255; 128+n for a signal).
//
// The session is saved before the child starts and reloaded after it ends,
// so a drive or directory change made in the interpreter holds afterwards.
// When anything throws while the child runs, the child's process group is
// ended before the exception leaves.
// With CommandInput::None the command's standard input is /dev/null, not
// the terminal: nothing it runs can ask a question and wait for the answer
// (its output still goes to the screen, and keys typed meanwhile are lost).
// With `output`, the command's standard output (the interpreter's, and
// with it the program's) goes into that text instead of to the screen,
// as "> FILE" would put it into a file; a line that redirects its output
// itself keeps its own redirection and leaves `output` empty.
// With `member_list`, the command gets a second output, descriptor 3,
// named to it by the environment entry ZK_MEMBER_LIST_FD=3: a bundled
// archiver that extracts writes its listing of the archive there first
// (as its list command writes it), so one run gives the member list and
// the extraction. What it wrote lands in `member_list` (empty when the
// program writes nothing there). With `then` as well (a line of the
// bundled archivers, code page 437, in the environment entry ZK_THEN), an
// archiver that ends with status 0 runs that line after its own, in the
// same process, into the same descriptor, and gives its status instead:
// the check of an archive just made.
enum class CommandInput { Keys, None };
int RunCommand(Console& console, dos::Session& session, const dos::DriveMap& drives, std::string_view line,
               CommandInput input = CommandInput::Keys, std::string* output = nullptr,
               std::string* member_list = nullptr, std::string_view then = {});

// Ends the command RunCommand is running, if any: its process group gets
// SIGHUP, then SIGKILL when it has not gone after a moment, and the child is
// reaped. Async-signal-safe. RunCommand keeps it on the restore stack
// (platform/restore.h) while a child runs, so a signal or a crash that ends
// the front end ends the child too.
void KillRunningCommand() noexcept;

}  // namespace platform
