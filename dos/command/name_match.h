#pragma once
// Which entries of a folder a DOS name or pattern picks, and how COPY and
// REN make a new name from a template such as "*.BAK".
#include <string>
#include <string_view>

#include "dos/drives/alias.h"

namespace command {

// Wildcards match the alias (DOS rules); a plain name also picks the entry
// by its host name, so a long name typed in full finds its file.
bool PatternPicks(std::string_view pattern, const dos::FolderEntry& entry);

// True when the pattern takes a whole folder ("*.*", "????????.???"): then
// DIR shows "." and "..", and DEL asks first.
bool PatternTakesAll(std::string_view pattern);

// Applies a DOS template to a host name, name part and extension part each
// on its own: '*' keeps the rest of that part, '?' keeps one character, any
// other character replaces. "*.BAK" on "Long name.txt" gives "Long name.BAK".
std::string ApplyTemplate(std::string_view template_name, std::string_view host_name);

}  // namespace command
