#pragma once
// The name a file gets inside an LZH archive. LZH names declare no
// encoding and every reader takes them as code page 437, so a name is
// stored in CP437 when each of its characters has a CP437 form, otherwise
// as its 8.3 alias. Folders (with /x) are separated by '\'.
#include <optional>
#include <string>

#include "dos/archivers/common/inputs.h"

namespace zkarc::lharc {

// A CP437 form of one host name (UTF-8), or nothing when a character has
// none or could not stand in a DOS name ('\', control characters).
std::optional<std::string> Cp437Name(const std::string& host_name);

std::string StoredName(const InputFile& file, bool keep_paths);

}  // namespace zkarc::lharc
