// pkunpak [-v | -c | -t] [-o] archive[.ARC] [target\] [members...]
// Extracts by default; -v lists, -c shows members on the screen, -t tests;
// -o overwrites existing files without asking.
#include <cstdio>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/common/member_list.h"
#include "dos/archivers/personalities/arc/command_line.h"

namespace zkarc {

namespace {
// Reads the switches into one action and an overwrite flag, and collects the remaining words, the
// first of which is the archive. The action then picks List, Print, Test or Extract, with
// extraction as the default. Only extraction looks for a target folder among the words; the other
// actions take them all as member names. Guarded surrounds the whole run and turns an exception
// into a message and a failure status.
constexpr arcp::Flavour kFlavour{"PKUNPAK", ".ARC"};

int Usage(FILE* to) {
    std::fputs(
        "Usage: pkunpak [options] archive[.ARC] [target\\] [members...]\n"
        "  (none) extract into the target folder (default: the current one)\n"
        "  -v  list members          -t  test members\n"
        "  -c  members to the screen -o  overwrite existing files without asking\n"
        "Members may be named with wildcards (*.TXT).\n",
        to);
    return to == stdout ? ShowHelp("") : ExitStatus(Outcome::Usage);
}
int RunPkunpakUnguarded(const Args& args) {
    char action = 'x';
    bool overwrite = false;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "-?") return Usage(stdout);
        if (arcp::IsSwitch(arg, false)) {
            for (char c : arg.substr(1)) {
                // Each action letter replaces the one before, so -vt tests, while o is kept
                // whatever the order.
                switch (arcp::Lower(c)) {
                    case 'v':
                    case 'l': action = 'v'; break;
                    case 'c':
                    case 'p': action = 'c'; break;
                    case 't': action = 't'; break;
                    case 'x':
                    case 'e': action = 'x'; break;
                    case 'o': overwrite = true; break;
                    default: std::fprintf(stderr, "PKUNPAK: unknown switch %s\n", arg.c_str()); return Usage(stderr);
                }
            }
            continue;
        }
        words.push_back(arg);
    }
    if (words.empty()) return Usage(stderr);
    arcp::ReadRequest request;
    request.archive = words.front();
    // The archive must be gone before SplitTarget looks at the front word, or it would be examined
    // as the target folder.
    words.erase(words.begin());
    request.overwrite = overwrite ? OverwriteMode::Always : OverwriteMode::Ask;
    switch (action) {
        case 'v': request.members = words; return ExitStatus(arcp::List(kFlavour, request));
        case 'c': request.members = words; return ExitStatus(arcp::Print(kFlavour, request));
        case 't': request.members = words; return ExitStatus(arcp::Test(kFlavour, request));
        default:
            // Done ahead of the listing, so that it and the extraction work from the same member
            // names.
            arcp::SplitTarget(words, true, request);
            // The -v listing first, where the front end's convert asks for it.
            ListMembersFirst(
                [&] { arcp::Guarded("PKUNPAK", [&] { return ExitStatus(arcp::List(kFlavour, request)); }); });
            // The listing has its own Guarded, so an exception there is reported without stopping
            // the extraction, and the exit status is that of Extract alone.
            return ExitStatus(arcp::Extract(kFlavour, request));
    }
}

}  // namespace

int RunPkunpak(const Args& args) {
    return arcp::Guarded("PKUNPAK", [&] { return RunPkunpakUnguarded(args); });
}

}  // namespace zkarc
