#pragma once
// Helpers the three ARC command lines share.
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/personalities/arc/arc_engine.h"
#include "dos/archivers/personalities/personality.h"
#include "dos/drives/failure.h"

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

// The operation a command letter names (a m u f d l v t p e x), on the
// archive that is the first of `words`; nothing for any other letter.
inline std::optional<Outcome> RunLetter(const Flavour& flavour, char command, std::vector<std::string> words,
                                        bool overwrite, std::optional<std::uint8_t> method, bool distill = false) {
    const std::string archive = words.front();
    words.erase(words.begin());
    ReadRequest read;
    read.archive = archive;
    read.overwrite = overwrite ? OverwriteMode::Always : OverwriteMode::Ask;
    WriteRequest write;
    write.archive = archive;
    write.files = words;
    write.only_method = method;
    write.distill = distill;
    switch (command) {
        case 'a': write.mode = AddMode::Add; return Add(flavour, write);
        case 'm': write.mode = AddMode::Move; return Add(flavour, write);
        case 'u': write.mode = AddMode::Update; return Add(flavour, write);
        case 'f': write.mode = AddMode::Freshen; return Add(flavour, write);
        case 'd': return Delete(flavour, write);
        case 'l':
        case 'v': read.members = words; return List(flavour, read);
        case 't': read.members = words; return Test(flavour, read);
        case 'p': read.members = words; return Print(flavour, read);
        case 'e':
        case 'x': SplitTarget(words, true, read); return Extract(flavour, read);
    }
    return std::nullopt;
}

// Runs one operation; a failure of the DOS layer (a drive that is not
// ready, a path not found) or of the host ends it with a message.
template <typename F>
int Guarded(const char* program, F&& operation) {
    try {
        return operation();
    } catch (const dos::Failure& failure) {
        std::fprintf(stderr, "%s: %s\n", program, failure.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return ExitStatus(Outcome::NotArchive);
}

}  // namespace zkarc::arcp
