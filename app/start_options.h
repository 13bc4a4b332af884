#pragma once
// zelkor's command line: --help, --version and the two folders that the
// panes show for this run.
#include <optional>
#include <string>
#include <vector>

namespace dos {
class DriveMap;
class Session;
}  // namespace dos

namespace app {

struct StartOptions {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // Each as typed: a DOS path or a Linux path; empty when not given.
    std::string source;
    std::string target;
    // For standard error when refused.
    std::string complaint;
};

// Looks at the words only; nothing on disk.
StartOptions ParseStartOptions(const std::vector<std::string>& args);

extern const char* const kZelkorUsage;       // --help
extern const char* const kZelkorShortUsage;  // after a wrong invocation
// "zelkor 3.0.0" and the libraries it runs with, one line each.
std::string VersionText();

// The DOS folder a typed folder names: "D:\DATA" as it is (upper-cased), a
// Linux path as the drive whose root holds it (the longest root wins) and
// its DOS folder on it. Nothing, with the reason in `why`, for a path no
// drive holds, a folder that does not exist, a drive that is not ready or
// a path too long for the settings record.
std::optional<std::string> StartFolder(const std::string& typed, const dos::Session& session,
                                       const dos::DriveMap& drives, std::string& why);

}  // namespace app
