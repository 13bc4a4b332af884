#pragma once
// Which entries of a folder a DOS name or pattern picks, and how COPY and
// REN make a new name from a template such as "*.BAK".
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives/alias.h"

namespace command {

// The entries of a folder a pattern picks. Wildcards match the alias (DOS
// rules). A name without wildcards names one entry at most, never all the
// names that differ from it only in case: the entry of exactly that host
// name, else the one whose alias it is, else the first in sorted order
// whose host name it is without regard to case (a long name typed in full).
std::vector<dos::FolderEntry> PickEntries(std::string_view pattern, std::vector<dos::FolderEntry> entries);

// True when the pattern takes a whole folder ("*.*", "????????.???"): then
// DIR shows "." and "..", and DEL asks first.
bool PatternTakesAll(std::string_view pattern);

// Applies a DOS template to a host name, name part and extension part each
// on its own: '*' keeps the rest of that part, '?' keeps one character, any
// other character replaces. "*.BAK" on "Long name.txt" gives "Long name.BAK".
std::string ApplyTemplate(std::string_view template_name, std::string_view host_name);

}  // namespace command
