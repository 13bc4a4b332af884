// pak command [/o] archive[.PAK] [target\] [files or members...]
// PAK's own order of words: the command first. a add, m move, u update,
// f freshen, d delete, e or x extract, l or v list, p print, t test.
// Reads every method 1-11; writes the smallest of the ARC methods and
// crushed (10), and with /d distilled (11) as well.
#include <cstdio>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/personalities/arc/command_line.h"

namespace zkarc {

namespace {
constexpr arcp::Flavour kFlavour{"PAK", ".PAK", true};

int Usage(FILE* to) {
    std::fputs(
        "Usage: pak command [/o] archive[.PAK] [target\\] [files...]\n"
        "  a  add files            m  move files (delete them once stored)\n"
        "  u  update newer files   f  freshen members already there\n"
        "  d  delete members       l, v  list members\n"
        "  t  test members         e, x  extract (/o overwrites without asking)\n"
        "  p  print members to the screen\n"
        "  /d  with a, m, u, f: try distilled as well (slower; often smaller on text)\n",
        to);
    return to == stdout ? ShowHelp("") : ExitStatus(Outcome::Usage);
}
int RunPakUnguarded(const Args& args) {
    char command = 0;
    bool overwrite = false, distill = false;
    std::optional<std::uint8_t> method;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?") return Usage(stdout);
        if (arcp::ParseMethodSwitch(arg, method)) continue;
        if (!command && words.empty() && !arcp::IsSwitch(arg, true)) {
            std::string word = arg;
            if (word.size() == 1 && std::string("amufdexlvpt").find(arcp::Lower(word[0])) != std::string::npos) {
                command = arcp::Lower(word[0]);
                continue;
            }
            std::fprintf(stderr, "PAK: unknown command %s\n", arg.c_str());
            return Usage(stderr);
        }
        if (arcp::IsSwitch(arg, true)) {
            std::string letters = arg.substr(1);
            if (letters.size() == 1 && arcp::Lower(letters[0]) == 'o') {
                overwrite = true;
                continue;
            }
            if (letters.size() == 1 && arcp::Lower(letters[0]) == 'd') {
                distill = true;
                continue;
            }
            std::fprintf(stderr, "PAK: unknown switch %s\n", arg.c_str());
            return Usage(stderr);
        }
        words.push_back(arg);
    }
    if (!command || words.empty()) return Usage(stderr);
    const std::optional<Outcome> status =
        arcp::RunLetter(kFlavour, command, std::move(words), overwrite, method, distill);
    if (status) return ExitStatus(*status);
    return Usage(stderr);
}

}  // namespace

int RunPak(const Args& args) {
    return arcp::Guarded("PAK", [&] { return RunPakUnguarded(args); });
}

}  // namespace zkarc
