#pragma once
// File specifications on an archiver's command line ("C:\DATA\*.TXT",
// "README", "D:\OUT\"), resolved through the DOS drives and expanded with
// DOS wildcard rules.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dos {
class Session;
class DriveMap;
}  // namespace dos

namespace zkarc {

struct InputFile {
    std::filesystem::path host;  // the file on the host
    std::string member_name;     // name to store: the 8.3 alias or the host
                                 // name (the personality decides), '/'-separated
                                 // below the named folder when recursing
    std::string alias;           // 8.3 alias of the last component
    bool is_dir = false;
    bool special = false;  // neither a file nor a folder: a FIFO, a device
    std::uint64_t size = 0;
    std::uint32_t dos_datetime = 0;  // DOS date << 16 | DOS time, local time
    std::uint8_t dos_attributes = 0;
};

struct ExpandResult {
    std::vector<InputFile> files;        // in the order of the specs, each sorted by alias
    std::vector<std::string> unmatched;  // specs that matched nothing
    std::vector<std::string> failures;   // "spec: 76 Path not found: ..." for specs
                                         // that could not be resolved (also unmatched)
};

// Which members a delete takes. A pattern with wildcards takes every
// member `matches` takes. A name without wildcards names one member: the
// first whose name, or its last part, is exactly that name, else the first
// `matches` takes. Members whose names differ only in case are separate
// members, and the user named one of them.
std::vector<bool> MembersToDelete(
    const std::vector<std::string>& member_names, const std::vector<std::string>& patterns,
    const std::function<bool(const std::string& pattern, const std::string& member_name)>& matches);

// recurse: also walk into matching folders (member names get the folder path).
ExpandResult ExpandSpecs(const std::vector<std::string>& specs, const dos::Session& session,
                         const dos::DriveMap& drives, bool recurse);

// Opens a file named for adding, without waiting (a FIFO would wait for a
// writer that never comes), and only a regular file: a device such as a
// link to /dev/zero never ends. -1 with the reason in `error` otherwise
// ("not a regular file"); `size` is what fstat gave, and a reader takes no
// more than that.
int OpenInputFile(const std::filesystem::path& host, std::uint64_t& size, std::string& error);
inline constexpr const char* kNotRegularFile = "not a regular file";

}  // namespace zkarc
