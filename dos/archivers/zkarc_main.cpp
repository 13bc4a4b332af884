// zkarc: one program, six archivers. The personality is the name the
// program was started as (a link in libexec/zelkor/), without regard to case.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zip.h>

#include "dos/drives/archiver_status.h"
#include "dos/archivers/common/member_list.h"
#include "dos/archivers/personalities/personality.h"

namespace {

struct PersonalityEntry {
    const char* name;
    int (*run)(const zkarc::Args&);
};

constexpr PersonalityEntry kPersonalities[] = {
    {"pkzip", zkarc::RunPkzip}, {"pkunzip", zkarc::RunPkunzip}, {"LHarc", zkarc::RunLharc},
    {"pkpak", zkarc::RunPkpak}, {"pkunpak", zkarc::RunPkunpak}, {"pak", zkarc::RunPak},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const PersonalityEntry* Find(const std::string& lower_name) {
    for (const auto& entry : kPersonalities) {
        if (lower_name == Lower(entry.name)) return &entry;
    }
    return nullptr;
}

// The front end's convert asks for the check of a new archive in the run
// that makes it: ZK_THEN holds "pkunzip -vt" and the archive (plain words,
// as "pkunzip -vt D:\OUT\FOO.zip"; no other line is taken), run in
// this process once the first has ended with status 0, reading the archive
// afresh from its file; its output and messages go to the descriptor
// ZK_MEMBER_LIST_FD names, and its status is the run's. Nothing happens
// without both, or when the descriptor is not open.
int ThenRun(int status) {
    const char* then = std::getenv("ZK_THEN");
    const int fd = zkarc::MemberListFd();
    if (status != zkarc::kExitDone || then == nullptr || fd < 0) return status;
    zkarc::Args words;
    std::string word;
    for (const char c : std::string(then) + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    // Only the check it is there for: a listing and test of one archive,
    // which writes nothing, whatever else the entry may say.
    if (words.size() != 3 || Lower(words[0]) != "pkunzip" || Lower(words[1]) != "-vt") return status;
    const PersonalityEntry* entry = Find("pkunzip");
    if (entry == nullptr) return status;
    words.erase(words.begin());
    // Once only: the second line asks for nothing more.
    ::unsetenv("ZK_THEN");
    ::unsetenv("ZK_MEMBER_LIST_FD");
    std::fflush(stdout);
    std::fflush(stderr);
    if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return status;
    close(fd);
    const int checked = entry->run(words);
    std::fflush(stdout);
    std::fflush(stderr);
    return checked;
}

}  // namespace

int main(int argc, char** argv) {
    // With TZ unset, glibc's mktime looks up /etc/localtime by path again on
    // every call, and libzip calls it for the time of every member it reads
    // from a directory: 100,000 path lookups for 100,000 members. TZ naming
    // that same file gives the same times from one reading of it.
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    const char* started_as = argc > 0 ? argv[0] : "";
    const char* slash = std::strrchr(started_as, '/');
    std::string name = Lower(slash != nullptr ? slash + 1 : started_as);
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    zkarc::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const auto& entry : kPersonalities) {
        if (name != Lower(entry.name)) continue;
        // The same answer from all six, before any of them reads its switches.
        for (const std::string& arg : args) {
            if (arg != "--version") continue;
            std::printf("%s (zkarc) %s\nlibzip %s, liblhasa %s\n", entry.name, ZK_VERSION, zip_libzip_version(),
                        ZK_LIBLHASA_VERSION);
            return std::fflush(stdout) == 0 ? zkarc::kExitDone : zkarc::kExitIo;
        }
        return ThenRun(entry.run(args));
    }
    std::fprintf(stderr, "zkarc: start me as pkzip, pkunzip, LHarc, pkpak, pkunpak or pak\n");
    return zkarc::kExitUsage;
}
