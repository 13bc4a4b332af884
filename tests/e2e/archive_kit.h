#pragma once
// Archives for the end-to-end tests: a small set of members of the kinds a
// DOS user packs (text with CR LF, a binary with runs and noise, a name
// without an extension), written and read by independent tools where
// Debian has one, so our own code never checks itself.
#include <array>
#include <filesystem>
#include <string>

#include "tests/e2e/zelkor_terminal.h"

namespace zk::e2e {

enum class Kind { Zip, Lzh, Arc, Pak, Count };
inline constexpr std::array<Kind, 4> kAllKinds = {Kind::Zip, Kind::Lzh, Kind::Arc, Kind::Pak};

// The front end's words for each kind, written out here again so that the
// tests check its lines against an independent copy.
struct KindWords {
    Kind kind;
    const char* extension;  // lower case
    const char* view;
    const char* type;
    const char* extract;
};
inline constexpr std::array<KindWords, 4> kKindWords = {{
    {Kind::Zip, "zip", "pkunzip -v ", "pkunzip -c ", "pkunzip "},
    {Kind::Lzh, "lzh", "LHarc l ", "LHarc p ", "LHarc e "},
    {Kind::Arc, "arc", "pkunpak -v ", "pkunpak -c ", "pkunpak "},
    {Kind::Pak, "pak", "pak l ", "pak p ", "pak e "},
}};
constexpr bool KindWordsFollowTheKinds() {
    for (std::size_t i = 0; i < kKindWords.size(); ++i) {
        if (static_cast<std::size_t>(kKindWords[i].kind) != i) return false;
    }
    return kKindWords.size() == static_cast<std::size_t>(Kind::Count) && kAllKinds.size() == kKindWords.size();
}
static_assert(KindWordsFollowTheKinds(), "kKindWords needs one row per Kind, in its order");
constexpr const KindWords& WordsOf(Kind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

std::string Extension(Kind kind, bool upper);
bool HaveTool(const std::string& name);

// HELLO.TXT, NOTES.TXT (first line kNotesFirstLine), DATA.BIN, README.
inline constexpr const char* kNotesFirstLine = "Notes of a BBS sysop, kept in 1991.";
void WriteMemberSet(const fs::path& folder);

// The host path as a DOS path on drive Z: (the host's root).
std::string OnDriveZ(const fs::path& host);

// zip, jlha, arc; our pak for PAK. Every regular file of `folder`.
Ran MakeArchiveIndependently(Kind kind, const fs::path& folder, const fs::path& archive);
// unzip, lhasa, nomarch for ARC, unar for PAK (nomarch has no crushed or
// distilled), into the empty folder `into`.
Ran ExtractIndependently(Kind kind, const fs::path& archive, const fs::path& into);

// As CompareTrees, with names compared without regard to case (lhasa and
// nomarch lower-case the all-capital names of DOS archives).
std::string CompareTreesIgnoringCase(const fs::path& expected, const fs::path& actual);

}  // namespace zk::e2e
