/*
 * Selects folder entries for a DOS name or pattern and builds new names from templates.
 * PickEntries filters by alias when there are wildcards and otherwise tries ever looser matches
 * for a single entry. ApplyTemplate splits both names at the last dot and fills each part
 * separately.
 */
#include "dos/command/name_match.h"

#include "dos/command/syntax.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/wildcard.h"

namespace command {

std::vector<dos::FolderEntry> PickEntries(std::string_view pattern, std::vector<dos::FolderEntry> entries) {
    std::vector<dos::FolderEntry> picked;
    if (dos::HasWildcards(pattern)) {
        for (dos::FolderEntry& entry : entries) {
            if (dos::WildcardMatch(pattern, entry.alias)) picked.push_back(std::move(entry));
        }
        return picked;
    }
    // Points into entries, which lives until the return, so the entry is copied out below.
    const dos::FolderEntry* one = nullptr;
    for (const dos::FolderEntry& entry : entries) {
        if (entry.host_name == pattern) one = &entry;
    }
    for (const dos::FolderEntry& entry : entries) {
        // The null test keeps an exact host name ahead of an alias, and the first alias ahead of
        // later ones.
        if (one == nullptr && dos::WildcardMatch(pattern, entry.alias)) one = &entry;
    }
    if (one == nullptr) {
        for (const dos::FolderEntry& entry : entries) {
            // Keeps the smallest host name, so the order of entries does not matter.
            if (EqualsNoCase(pattern, entry.host_name) && (one == nullptr || entry.host_name < one->host_name)) {
                one = &entry;
            }
        }
    }
    if (one != nullptr) picked.push_back(*one);
    return picked;
}

bool PatternTakesAll(std::string_view pattern) {
    return dos::WildcardMatch(pattern, "ABCDEFGH") && dos::WildcardMatch(pattern, "ABCDEFGH.IJK");
}

namespace {

struct Parts {
    std::string_view name;
    std::string_view ext;
    bool has_dot;
};

Parts SplitAtLastDot(std::string_view text) {
    std::size_t dot = text.rfind('.');
    // A leading dot starts no extension: ".profile" is all name.
    if (dot == std::string_view::npos || dot == 0) return {text, {}, false};
    return {text.substr(0, dot), text.substr(dot + 1), true};
}

std::string ApplyPart(std::string_view pattern, std::string_view source) {
    std::string out;
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*') {
            // Goes on at the same position: "AB*" on "source" gives "ABurce".
            if (i < source.size()) out += source.substr(i);
            return out;
        }
        if (c == '?') {
            if (i < source.size()) out += source[i];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string ApplyTemplate(std::string_view template_name, std::string_view host_name) {
    Parts pattern = SplitAtLastDot(template_name);
    Parts source = SplitAtLastDot(host_name);
    std::string out = ApplyPart(pattern.name, source.name);
    // A template without a dot drops the source's extension: "*" on "a.txt" gives "a".
    if (pattern.has_dot) {
        std::string ext = ApplyPart(pattern.ext, source.ext);
        if (!ext.empty()) out += '.' + ext;
    }
    return out;
}

}  // namespace command
