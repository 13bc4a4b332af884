#pragma once
// The few text rules the front end applies to typed keys, paths and
// listing lines. Only the ASCII letters change case; accented letters of
// code page 437 are left as they are, as DOS did.
#include <algorithm>
#include <string>
#include <string_view>

namespace screen {

inline std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

inline std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Paths are kept blank-padded to their field; every user strips the blanks.
inline std::string TrimTrailingBlanks(std::string_view text) {
    std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

// Cut or blank-padded to exactly `width` bytes.
inline std::string PadTo(std::string_view text, std::size_t width) {
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

}  // namespace screen
