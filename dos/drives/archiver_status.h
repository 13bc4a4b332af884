#pragma once
// The exit statuses of all six archivers, one table, so a script (and the
// front end's convert) reads the same number the same way from each. Here,
// in the library all three programs link: the front end reads the statuses
// the archivers give.
namespace zkarc {

inline constexpr int kExitDone = 0;        // everything asked was done
inline constexpr int kExitWarnings = 1;    // some members or files skipped or not found
inline constexpr int kExitDamaged = 2;     // damaged or unsupported members
inline constexpr int kExitNotArchive = 3;  // not an archive, or it cannot be opened
inline constexpr int kExitUsage = 4;       // the command line made no sense
inline constexpr int kExitIo = 5;          // a file could not be read or written

// What a run, or one member or file of it, came to. A run comes to the
// worst of what its parts came to: the order here is from best to worst,
// and std::max of two outcomes is the worse one.
enum class Outcome { Done, Skipped, Damaged, NotArchive, Usage, Io };

constexpr int ExitStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done: return kExitDone;
        case Outcome::Skipped: return kExitWarnings;
        case Outcome::Damaged: return kExitDamaged;
        case Outcome::NotArchive: return kExitNotArchive;
        case Outcome::Usage: return kExitUsage;
        case Outcome::Io: return kExitIo;
    }
    return kExitIo;
}
// The worse outcome has the higher status, so a script that keeps the
// highest status of several runs keeps the worst.
static_assert(ExitStatus(Outcome::Done) < ExitStatus(Outcome::Skipped) &&
              ExitStatus(Outcome::Skipped) < ExitStatus(Outcome::Damaged) &&
              ExitStatus(Outcome::Damaged) < ExitStatus(Outcome::NotArchive) &&
              ExitStatus(Outcome::NotArchive) < ExitStatus(Outcome::Usage) &&
              ExitStatus(Outcome::Usage) < ExitStatus(Outcome::Io));

// A few words, for a message that names a status.
inline const char* ExitStatusMeaning(int status) {
    switch (status) {
        case kExitDone: return "done";
        case kExitWarnings: return "skipped some";
        case kExitDamaged: return "damaged or unsupported";
        case kExitNotArchive: return "not an archive";
        case kExitUsage: return "bad usage";
        case kExitIo: return "I/O failure";
        default: return "ended abnormally";
    }
}

// The table as --help shows it.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  all done\n"
    "  1  warnings: some members or files skipped or not found\n"
    "  2  damaged or unsupported members\n"
    "  3  not an archive, or it cannot be opened\n"
    "  4  bad usage\n"
    "  5  a file could not be read or written\n";

}  // namespace zkarc
