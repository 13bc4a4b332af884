#pragma once
// libzip writes every name it holds as UTF-8 with the UTF-8 flag, and it
// turns a name from an Info-ZIP Unicode Path field (0x7075) into one; it
// writes no such field itself. PKUNZIP on DOS reads names as code page 437
// only, and Info-ZIP, 7-Zip and bsdtar read the field. So, after libzip has
// written the archive, the members named here go back to the form that
// serves both: the CP437 name without the flag, and the UTF-8 name in a
// Unicode Path field (u8 version 1, u32 CRC-32 of the CP437 name, the
// name) in the local and the central header.
#include <set>
#include <string>

namespace zkarc::zip {

// Rewrites the archive at `path` (through a temporary file renamed over
// it) for every member whose UTF-8 name is in `names` and has a CP437 form
// that is not plain ASCII, and whose data has no descriptor behind it (an
// encrypted member: Info-ZIP's unzip refuses such a member with the field).
// An archive with nothing to change, or one this
// does not read (ZIP64, bytes before the archive), is left as it is. False,
// with the reason, only when a host error stopped the rewrite; the archive
// is then the one libzip wrote.
bool RestoreDosNames(const std::string& path, const std::set<std::string>& names, std::string& error);

// The name as DOS stores it, when every character has a CP437 form.
bool DosFormOf(const std::string& utf8, std::string& cp437);

}  // namespace zkarc::zip
