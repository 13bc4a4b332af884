// Placeholder until this family of archivers lands.
#include <cstdio>
#include "dos/archivers/personalities/personality.h"
namespace zkarc {
int RunLharc(const Args&) { std::fputs("not available yet\n", stderr); return 1; }
}  // namespace zkarc
