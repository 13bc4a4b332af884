#include "dos/drives/wildcard.h"

#include <array>

namespace dos {

namespace {

// The 11 bytes of an FCB name field: 8 of name, 3 of extension, blank-padded
// and upper-cased. For a pattern, '*' turns the rest of its part into '?'
// and whatever follows it in that part is ignored, as the DOS parser did.
using FcbName = std::array<char, 11>;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void FillPart(std::string_view part, char* out, std::size_t width) {
    std::size_t n = 0;
    for (const char c : part) {
        if (n == width) break;
        if (c == '*') {
            while (n < width) out[n++] = '?';
            break;
        }
        out[n++] = Upper(c);
    }
}

FcbName ToFcb(std::string_view name) {
    FcbName fcb;
    fcb.fill(' ');
    // "." and ".." are names of their own, not an empty name with an
    // extension.
    if (name == "." || name == "..") {
        FillPart(name, fcb.data(), 8);
        return fcb;
    }
    const auto dot = name.find('.');
    FillPart(name.substr(0, dot), fcb.data(), 8);
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
        FillPart(ext, fcb.data() + 8, 3);
    }
    return fcb;
}

}  // namespace

std::string FcbKey(std::string_view name) {
    const FcbName fcb = ToFcb(name);
    return std::string(fcb.begin(), fcb.end());
}

bool WildcardMatch(std::string_view pattern, std::string_view alias) {
    const FcbName p = ToFcb(pattern);
    const FcbName n = ToFcb(alias);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

}  // namespace dos
