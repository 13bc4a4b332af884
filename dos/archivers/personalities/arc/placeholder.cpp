// Placeholder until this family of archivers lands.
#include <cstdio>
#include "dos/archivers/personalities/personality.h"
namespace zkarc {
int RunPkpak(const Args&) { std::fputs("not available yet\n", stderr); return 1; }
int RunPkunpak(const Args&) { std::fputs("not available yet\n", stderr); return 1; }
int RunPak(const Args&) { std::fputs("not available yet\n", stderr); return 1; }
}  // namespace zkarc
