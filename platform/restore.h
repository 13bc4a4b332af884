#pragma once
// Leaving: a stack of restore steps, run newest first on every way out of
// the program: normal exit, std::terminate, SIGINT/SIGTERM/SIGHUP/SIGQUIT
// (after which the signal is raised again with its default action) and the
// crash signals SIGSEGV/SIGBUS/SIGFPE/SIGILL/SIGABRT.
//
// Steps run from signal handlers, so each must be async-signal-safe: no
// allocation, no locks, no stdio; write(2), tcsetattr(3), kill(2) are fine.
namespace platform {

using RestoreStep = void (*)() noexcept;

// The first push installs the handlers. At most 16 steps.
void PushRestoreStep(RestoreStep step);
// Removes the newest entry of `step` without running it.
void PopRestoreStep(RestoreStep step);
// Runs every step, newest first, each once; the stack is empty afterwards.
void RunRestoreSteps() noexcept;

}  // namespace platform
