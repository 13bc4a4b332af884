// pkunpak [-v | -c | -t] [-o] archive[.ARC] [target\] [members...]
// Extracts by default; -v lists, -c shows members on the screen, -t tests;
// -o overwrites existing files without asking.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/personalities/arc/command_line.h"

namespace zkarc {

namespace {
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
// The front end's convert asks for the archive's member list in the same
// run as its extraction: the environment entry ZK_MEMBER_LIST_FD names a
// descriptor the listing of -v goes to first, its messages with it. The
// extraction then runs as it would have, and its status is the run's.
void ListMembersFirst(const arcp::ReadRequest& request) {
    const char* named = std::getenv("ZK_MEMBER_LIST_FD");
    if (named == nullptr) return;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    if (end == named || *end != '\0' || fd < 3 || fd > 1024 || fcntl(static_cast<int>(fd), F_GETFD) < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    if (saved_out >= 0 && saved_err >= 0 && dup2(static_cast<int>(fd), 1) >= 0 && dup2(static_cast<int>(fd), 2) >= 0) {
        arcp::Guarded("PKUNPAK", [&] { return ExitStatus(arcp::List(kFlavour, request)); });
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (saved_out >= 0) dup2(saved_out, 1);
    if (saved_err >= 0) dup2(saved_err, 2);
    // The listing set standard output's buffer for a file; the extraction
    // writes to the screen, line by line, as it would have.
    std::setvbuf(stdout, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
    for (const int spare : {saved_out, saved_err, static_cast<int>(fd)}) {
        if (spare >= 0) close(spare);
    }
}

int RunPkunpakUnguarded(const Args& args) {
    char action = 'x';
    bool overwrite = false;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "-?") return Usage(stdout);
        if (arcp::IsSwitch(arg, false)) {
            for (char c : arg.substr(1)) {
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
    words.erase(words.begin());
    request.overwrite = overwrite ? OverwriteMode::Always : OverwriteMode::Ask;
    switch (action) {
        case 'v': request.members = words; return ExitStatus(arcp::List(kFlavour, request));
        case 'c': request.members = words; return ExitStatus(arcp::Print(kFlavour, request));
        case 't': request.members = words; return ExitStatus(arcp::Test(kFlavour, request));
        default:
            arcp::SplitTarget(words, true, request);
            ListMembersFirst(request);
            return ExitStatus(arcp::Extract(kFlavour, request));
    }
}

}  // namespace

int RunPkunpak(const Args& args) {
    return arcp::Guarded("PKUNPAK", [&] { return RunPkunpakUnguarded(args); });
}

}  // namespace zkarc
