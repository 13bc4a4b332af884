/*
 * Keeps a fixed stack of function pointers to be run as the process ends. The first push installs
 * a signal handler, a terminate handler and an atexit hook; all three drain the same stack through
 * RunRestoreSteps, so whichever comes first leaves nothing for the others.
 */
#include "platform/restore.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace platform {

namespace {

constexpr std::size_t kMaxSteps = 16;
std::array<std::atomic<RestoreStep>, kMaxSteps> steps{};
std::atomic<std::size_t> step_count{0};
std::terminate_handler previous_terminate = nullptr;

constexpr int kLeavingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnSignal(int signal_number) {
    RunRestoreSteps();
    // Die of the same signal, so the parent sees what happened.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    // The signal is blocked while its own handler runs; without this, raise would leave it pending
    // until the handler returned.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
}

void OnTerminate() {
    RunRestoreSteps();
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Holds back the other listed signals meanwhile, so a SIGTERM sent while SIGINT is handled
    // starts no nested run.
    for (int s : kLeavingSignals) sigaddset(&action.sa_mask, s);
    for (int s : kLeavingSignals) sigaction(s, &action, nullptr);
    std::atexit([] { RunRestoreSteps(); });
    previous_terminate = std::set_terminate(OnTerminate);
}

}  // namespace

void PushRestoreStep(RestoreStep step) {
    static const bool installed = (InstallHandlers(), true);
    (void)installed;
    std::size_t n = step_count.load();
    if (n >= kMaxSteps) throw std::length_error("too many restore steps");
    // The slot is filled before the count grows, so a signal between the two stores still sees the
    // old count.
    steps[n].store(step);
    step_count.store(n + 1);
}

void PopRestoreStep(RestoreStep step) {
    std::size_t n = step_count.load();
    for (std::size_t i = n; i-- > 0;) {
        if (steps[i].load() != step) continue;
        // Closes the gap and keeps the order: taking B out of A, B, C moves C to slot 1 and leaves
        // a count of 2.
        for (std::size_t j = i; j + 1 < n; ++j) steps[j].store(steps[j + 1].load());
        step_count.store(n - 1);
        return;
    }
}

void RunRestoreSteps() noexcept {
    // Each step is taken off before it runs, so a signal arriving in the
    // middle (or exit after a handler) never runs one twice.
    for (;;) {
        std::size_t n = step_count.load();
        if (n == 0) return;
        // Fails if the count has changed since the load; the loop then reads it afresh.
        if (!step_count.compare_exchange_strong(n, n - 1)) continue;
        RestoreStep step = steps[n - 1].exchange(nullptr);
        if (step != nullptr) step();
    }
}

}  // namespace platform
