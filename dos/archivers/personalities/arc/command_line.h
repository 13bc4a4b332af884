#pragma once
// Helpers the three ARC command lines share.
#include <cctype>
#include <string>
#include <vector>

#include "dos/archivers/personalities/arc/arc_engine.h"
#include "dos/archivers/personalities/personality.h"

namespace zkarc::arcp {

// A switch: "-x" (any letters after one '-'), or "/x" with a single letter
// (PAK's style), so that a host path such as /tmp/a.arc is not one.
inline bool IsSwitch(const std::string& arg, bool slash_switches) {
    if (arg.size() >= 2 && arg[0] == '-') return true;
    return slash_switches && arg.size() == 2 && arg[0] == '/' && std::isalpha(static_cast<unsigned char>(arg[1]));
}

inline char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Splits the words after the archive into an optional target folder (only
// where `may_have_target`) and member names.
inline void SplitTarget(std::vector<std::string> words, bool may_have_target, ReadRequest& request) {
    if (may_have_target && !words.empty() && NamesFolder(words.front())) {
        request.target = words.front();
        words.erase(words.begin());
    }
    request.members = std::move(words);
}

}  // namespace zkarc::arcp
