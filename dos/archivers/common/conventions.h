#pragma once
// What every archiver does the same way: --help on standard output,
// complaints and the usage on standard error, warnings on standard error
// in step with the lines of standard output.
#include <string>

#include "dos/drives/archiver_status.h"

namespace zkarc {

// The usage and the exit statuses on standard output; kExitDone.
int ShowHelp(const char* usage);
// "program: complaint" (when there is one) and the usage on standard
// error; kExitUsage.
int UsageError(const char* program, const std::string& complaint, const char* usage);
// printf to standard error, after what standard output holds so far.
[[gnu::format(printf, 1, 2)]] void Warn(const char* format, ...);

}  // namespace zkarc
