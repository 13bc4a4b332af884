// zkarc: one program, six archivers. The personality is the name the
// program was started as (a link in libexec/zelkor/), without regard to case.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <zip.h>

#include "dos/drives/archiver_status.h"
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

}  // namespace

int main(int argc, char** argv) {
    // With TZ unset, glibc's mktime looks up /etc/localtime by path again on
    // every call, and libzip calls it for the time of every member it reads
    // from a directory: 100,000 path lookups for 100,000 members. TZ naming
    // that same file gives the same times from one reading of it.
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    std::string name = Lower(std::filesystem::path(argc > 0 ? argv[0] : "").filename().string());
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
        return entry.run(args);
    }
    std::fprintf(stderr, "zkarc: start me as pkzip, pkunzip, LHarc, pkpak, pkunpak or pak\n");
    return zkarc::kExitUsage;
}
