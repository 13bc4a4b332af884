#pragma once
// A drive that is not ready (failure 71) is the one failure the user can
// answer: the operation that met it shows " E R R O R " / "Check drives
// and" / "press key when ready", waits for a key and runs again from its
// start, as often as it takes. Every operation that may meet a drive (a
// drive query, a file opening, a command line) runs inside
// RetryWhileNotReady; any other failure passes through unchanged.
#include <utility>

#include "dos/drives/failure.h"

namespace platform {
class Console;
}

namespace screen {

// The message, the key wait and the blanking; leaves 15 on 0 and the cursor
// at row 14, column 28, where the retried operation goes on. False when the
// key was Ctrl-C: the user gives up on the drive.
bool NotReadyTrap(platform::Console& console);

template <class Operation>
decltype(auto) RetryWhileNotReady(platform::Console& console, Operation&& operation) {
    for (;;) {
        try {
            return std::forward<Operation>(operation)();
        } catch (const dos::Failure& failure) {
            if (failure.code() != dos::FailureCode::DiskNotReady) throw;
            // Ctrl-C gives up on a drive that will not come back (a lost
            // stick): the 71 goes on to the error trap like any other
            // number, which abandons the command and, when every start
            // meets the drive again, ends the program saying so.
            if (!NotReadyTrap(console)) throw;
        }
    }
}

}  // namespace screen
