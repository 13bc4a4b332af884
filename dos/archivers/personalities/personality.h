#pragma once
// The six personalities of zkarc. Each takes the arguments after the program
// name and returns the exit status: 0 only when everything asked was done.
#include <string>
#include <vector>

namespace zkarc {

using Args = std::vector<std::string>;

int RunPkzip(const Args& args);
int RunPkunzip(const Args& args);
int RunLharc(const Args& args);
int RunPkpak(const Args& args);
int RunPkunpak(const Args& args);
int RunPak(const Args& args);

}  // namespace zkarc
