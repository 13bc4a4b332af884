#pragma once
// DOS wildcard matching, the FCB way: the pattern and the name are each split
// into an 8-character name and a 3-character extension, blank-padded; '*'
// fills the rest of its part with '?', and '?' matches any character, a blank
// included. So "*.*" matches every name, "TEST" matches "*.*", "TEST.EXE"
// does not match "*", "*.TXT" matches every name with that extension.
// Matching is without regard to case and is done against the alias.
#include <string>
#include <string_view>

namespace dos {

bool WildcardMatch(std::string_view pattern, std::string_view alias);

// The 11-character FCB form of a name (upper case, blank-padded). A name
// without wildcards matches another exactly when their keys are equal, so
// many such names can be looked up in a set instead of matched one by one.
std::string FcbKey(std::string_view name);

}  // namespace dos
