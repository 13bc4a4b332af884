#pragma once
// The four archive kinds, the archiver words of every operation on them and
// the twelve conversions of the convert menu. Pure data: the commands build
// their command lines from these words by plain concatenation, so every
// word keeps its letter case and exactly one trailing blank.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {
class Console;
}
namespace screen {
struct Palette;
}

namespace commands {

// Count is no kind: it closes the list, so that every table indexed by a
// kind can be checked to have a row for each.
enum class ArchiveKind { Zip, Lzh, Arc, Pak, Count };

enum class ArchiveOperation { View, Type, Extract, Create };

struct ToolWords {
    std::string_view ViewWords;     // F3
    std::string_view TypeWords;     // F9
    std::string_view ExtractWords;  // F10 and convert
    std::string_view CreateWords;   // F5 and convert
};

// Everything the front end knows of one kind. Convert's checks use the test
// words (the archiver's own test) and the path listing words (the source's
// member list: a listing that shows folder names, where the kind's plain
// listing leaves them out).
struct ArchiveKindRow {
    ArchiveKind kind;
    std::string_view extension;  // "zip": the extension a kind is known by
    std::string_view word;       // "ZIP": the word the menu and the prompts show
    ToolWords tools;
    std::string_view test_words;
    std::string_view path_listing_words;
    bool lists_crc32;  // its listing shows CRC-32 (else CRC-16)
    // The listing of the view words followed by the test, in one run, where
    // the archiver has it (its status is the test's); empty: two runs.
    std::string_view listing_and_test_words;
    // Its extract words write the path listing to the member list output
    // RunCommand offers before they extract, so one run gives both.
    bool lists_while_extracting = false;
};

// One row per kind, in the order of ArchiveKind.
inline constexpr std::array<ArchiveKindRow, 4> kArchiveKindRows = {{
    {ArchiveKind::Zip,
     "zip",
     "ZIP",
     {"pkunzip -v ", "pkunzip -c ", "pkunzip ", "pkzip "},
     "pkunzip -t ",
     "pkunzip -v ",
     true,
     "pkunzip -vt "},
    {ArchiveKind::Lzh,
     "lzh",
     "LZH",
     {"LHarc l ", "LHarc p ", "LHarc e ", "LHarc a "},
     "LHarc t ",
     "LHarc v ",
     false,
     "",
     true},
    {ArchiveKind::Arc,
     "arc",
     "ARC",
     {"pkunpak -v ", "pkunpak -c ", "pkunpak ", "pkpak a "},
     "pkunpak -t ",
     "pkunpak -v ",
     false,
     "",
     true},
    {ArchiveKind::Pak, "pak", "PAK", {"pak l ", "pak p ", "pak e ", "pak a "}, "pak t ", "pak l ", false, ""},
}};

constexpr bool RowsFollowTheKinds() {
    for (std::size_t i = 0; i < kArchiveKindRows.size(); ++i) {
        if (static_cast<std::size_t>(kArchiveKindRows[i].kind) != i) return false;
    }
    return kArchiveKindRows.size() == static_cast<std::size_t>(ArchiveKind::Count);
}
static_assert(RowsFollowTheKinds(), "kArchiveKindRows needs one row per ArchiveKind, in its order");

constexpr const ArchiveKindRow& Row(ArchiveKind kind) { return kArchiveKindRows[static_cast<std::size_t>(kind)]; }
// The four command words of a kind.
constexpr const ToolWords& ToolTable(ArchiveKind kind) { return Row(kind).tools; }

inline constexpr std::array<ArchiveKind, 4> kArchiveKinds = {ArchiveKind::Zip, ArchiveKind::Lzh, ArchiveKind::Arc,
                                                             ArchiveKind::Pak};
static_assert(kArchiveKinds.size() == kArchiveKindRows.size());

// "zip", "lzh", "arc", "pak".
constexpr std::string_view Extension(ArchiveKind kind) { return Row(kind).extension; }
// "ZIP", "LZH", "ARC", "PAK".
constexpr std::string_view KindWord(ArchiveKind kind) { return Row(kind).word; }

// The kind of a typed archive name from its last three characters alone,
// lower-cased; no dot is looked for. Nothing when they name no kind. A name
// of fewer than three characters has no last three: failure 5, which the
// error trap answers with ProgramStart.
std::optional<ArchiveKind> KindFromName(std::string_view name);

std::string_view Words(ArchiveKind kind, ArchiveOperation operation);

struct ConversionChoice {
    char key;  // 'a' to 'l'
    ArchiveKind from;
    ArchiveKind to;
    std::string_view FromKind;
    std::string_view ToKind;
    std::string_view ToExtension;
    std::string_view ExtractWords;  // always the from-kind's
    std::string_view CreateWords;   // always the to-kind's
};

constexpr ConversionChoice MenuChoice(char key, ArchiveKind from, ArchiveKind to) {
    return {key,
            from,
            to,
            Row(from).word,
            Row(to).word,
            Row(to).extension,
            ToolTable(from).ExtractWords,
            ToolTable(to).CreateWords};
}

// In menu order, a to l.
inline constexpr std::array<ConversionChoice, 12> kConversionChoices = {{
    MenuChoice('a', ArchiveKind::Zip, ArchiveKind::Arc),
    MenuChoice('b', ArchiveKind::Lzh, ArchiveKind::Arc),
    MenuChoice('c', ArchiveKind::Arc, ArchiveKind::Zip),
    MenuChoice('d', ArchiveKind::Pak, ArchiveKind::Arc),
    MenuChoice('e', ArchiveKind::Zip, ArchiveKind::Lzh),
    MenuChoice('f', ArchiveKind::Lzh, ArchiveKind::Zip),
    MenuChoice('g', ArchiveKind::Arc, ArchiveKind::Lzh),
    MenuChoice('h', ArchiveKind::Pak, ArchiveKind::Lzh),
    MenuChoice('i', ArchiveKind::Zip, ArchiveKind::Pak),
    MenuChoice('j', ArchiveKind::Lzh, ArchiveKind::Pak),
    MenuChoice('k', ArchiveKind::Arc, ArchiveKind::Pak),
    MenuChoice('l', ArchiveKind::Pak, ArchiveKind::Zip),
}};

// The three menu rows (20, 21, 22, from column 21) and the escape (row 23,
// column 66).
inline constexpr std::array<std::string_view, 3> kConversionMenuRows = {
    "(a) ZIP > ARC  (b) LZH > ARC  (c) ARC > ZIP  (d) PAK > ARC",
    "(e) ZIP > LZH  (f) LZH > ZIP  (g) ARC > LZH  (h) PAK > LZH",
    "(i) ZIP > PAK  (j) LZH > PAK  (k) ARC > PAK  (l) PAK > ZIP",
};
inline constexpr std::string_view kConversionMenuEscape = "(m) ESC";

// The choice a lower-cased key text selects; nothing for any other text
// ("m" included: the menu itself answers that one).
std::optional<ConversionChoice> ChoiceForKey(std::string_view lower_case_key);

// Shows the menu in the message area and polls until a choice: gives it,
// or enters Redraw on "m". The menu stays on the screen.
ConversionChoice ConversionMenu(platform::Console& console, const screen::Palette& palette);

}  // namespace commands
