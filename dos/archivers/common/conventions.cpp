/*
 * Prints help, usage errors and warnings, flushing standard output before writing to standard
 * error so that the two keep their order in a shared terminal or file.
 */
#include "dos/archivers/common/conventions.h"

#include <cstdarg>
#include <cstdio>

namespace zkarc {

int ShowHelp(const char* usage) {
    std::fputs(usage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kExitStatusHelp, stdout);
    // Buffered text may fail to go out only now, as on a full disk.
    return std::fflush(stdout) == 0 ? kExitDone : kExitIo;
}

int UsageError(const char* program, const std::string& complaint, const char* usage) {
    std::fflush(stdout);
    if (!complaint.empty()) std::fprintf(stderr, "%s: %s\n", program, complaint.c_str());
    std::fputs(usage, stderr);
    return kExitUsage;
}

void Warn(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace zkarc
