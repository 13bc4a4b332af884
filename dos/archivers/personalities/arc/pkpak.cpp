// pkpak [-o] command archive[.ARC] [files...]
// Commands as PKPAK took them, with or without a '-': a add, m move,
// u update, f freshen, d delete, v or l list, t test, e or x extract,
// p print to the screen.
#include <cstdio>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/personalities/arc/command_line.h"

namespace zkarc {

namespace {
// Turns the command line into a command letter, an overwrite flag, an optional method and a list
// of words, and hands them to arcp::RunLetter, which takes the first word as the archive and the
// rest as files or members. Parsing finishes before any archive work starts, so a usage mistake
// ends the run with nothing touched. Guarded surrounds both stages and turns an exception into a
// message and a failure status.
constexpr arcp::Flavour kFlavour{"PKPAK", ".ARC"};

int Usage(FILE* to) {
    std::fputs(
        "Usage: pkpak [-o] command archive[.ARC] [files...]\n"
        "  a  add files            m  move files (delete them once stored)\n"
        "  u  update newer files   f  freshen members already there\n"
        "  d  delete members       v, l  list members\n"
        "  t  test members         e, x  extract (-o overwrites without asking)\n"
        "  p  print members to the screen\n"
        "Members are stored with the smallest of stored, packed, squeezed,\n"
        "crunched and squashed.\n",
        to);
    return to == stdout ? ShowHelp("") : ExitStatus(Outcome::Usage);
}
int RunPkpakUnguarded(const Args& args) {
    char command = 0;
    bool overwrite = false;
    std::optional<std::uint8_t> method;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        // Tested before the switch letters, where the h of -h would be refused as unknown.
        if (arg == "--help" || arg == "-h" || arg == "-?") return Usage(stdout);
        if (arcp::ParseMethodSwitch(arg, method)) continue;
        if (arcp::IsSwitch(arg, false)) {
            // Letters may be joined: -oa sets overwrite and then command a. A second command
            // letter, as in -av, is refused.
            for (char c : arg.substr(1)) {
                char l = arcp::Lower(c);
                if (l == 'o') {
                    overwrite = true;
                } else if (!command && std::string("amufdvltexp").find(l) != std::string::npos) {
                    command = l;
                } else {
                    std::fprintf(stderr, "PKPAK: unknown switch %s\n", arg.c_str());
                    return Usage(stderr);
                }
            }
            continue;
        }
        // A bare letter counts as the command only before any other word, so in "a x.arc t" the t
        // is a file name.
        if (!command && words.empty() && arg.size() == 1 &&
            std::string("amufdvltexp").find(arcp::Lower(arg[0])) != std::string::npos) {
            command = arcp::Lower(arg[0]);
            continue;
        }
        words.push_back(arg);
    }
    // RunLetter reads words.front() unchecked, so an empty list must stop here.
    if (!command || words.empty()) return Usage(stderr);
    const std::optional<Outcome> status = arcp::RunLetter(kFlavour, command, std::move(words), overwrite, method);
    if (status) return ExitStatus(*status);
    return Usage(stderr);
}

}  // namespace

int RunPkpak(const Args& args) {
    return arcp::Guarded("PKPAK", [&] { return RunPkpakUnguarded(args); });
}

}  // namespace zkarc
