#pragma once
// The four archive kinds, the archiver words of every operation on them and
// the twelve conversions of the convert menu. Pure data: the commands build
// their command lines from these words by plain concatenation, so every
// word keeps its letter case and exactly one trailing blank.
#include <array>
#include <optional>
#include <string_view>

namespace platform {
class Console;
}
namespace screen {
struct Palette;
}

namespace commands {

enum class ArchiveKind { Zip, Lzh, Arc, Pak };

inline constexpr std::array<ArchiveKind, 4> kArchiveKinds = {ArchiveKind::Zip, ArchiveKind::Lzh,
                                                            ArchiveKind::Arc, ArchiveKind::Pak};

// "zip", "lzh", "arc", "pak": the extension a kind is known by.
std::string_view Extension(ArchiveKind kind);
// "ZIP", "LZH", "ARC", "PAK": the word the menu and the prompts show.
std::string_view KindWord(ArchiveKind kind);

// The kind of a typed archive name from its last three characters alone,
// lower-cased; no dot is looked for. Nothing when they name no kind. A name
// of fewer than three characters has no last three: failure 5, which the
// error trap answers with ProgramStart.
std::optional<ArchiveKind> KindFromName(std::string_view name);

enum class ArchiveOperation { View, Type, Extract, Create };

struct ToolWords {
    std::string_view ViewWords;     // F3
    std::string_view TypeWords;     // F9
    std::string_view ExtractWords;  // F10 and convert
    std::string_view CreateWords;   // F5 and convert
};

// Indexed by ArchiveKind.
inline constexpr std::array<ToolWords, 4> ToolTable = {{
    {"pkunzip -v ", "pkunzip -c ", "pkunzip ", "pkzip "},
    {"LHarc l ", "LHarc p ", "LHarc e ", "LHarc a "},
    {"pkunpak -v ", "pkunpak -c ", "pkunpak ", "pkpak a "},
    {"pak l ", "pak p ", "pak e ", "pak a "},
}};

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

// In menu order, a to l.
inline constexpr std::array<ConversionChoice, 12> kConversionChoices = {{
    {'a', ArchiveKind::Zip, ArchiveKind::Arc, "ZIP", "ARC", "arc", "pkunzip ", "pkpak a "},
    {'b', ArchiveKind::Lzh, ArchiveKind::Arc, "LZH", "ARC", "arc", "LHarc e ", "pkpak a "},
    {'c', ArchiveKind::Arc, ArchiveKind::Zip, "ARC", "ZIP", "zip", "pkunpak ", "pkzip "},
    {'d', ArchiveKind::Pak, ArchiveKind::Arc, "PAK", "ARC", "arc", "pak e ", "pkpak a "},
    {'e', ArchiveKind::Zip, ArchiveKind::Lzh, "ZIP", "LZH", "lzh", "pkunzip ", "LHarc a "},
    {'f', ArchiveKind::Lzh, ArchiveKind::Zip, "LZH", "ZIP", "zip", "LHarc e ", "pkzip "},
    {'g', ArchiveKind::Arc, ArchiveKind::Lzh, "ARC", "LZH", "lzh", "pkunpak ", "LHarc a "},
    {'h', ArchiveKind::Pak, ArchiveKind::Lzh, "PAK", "LZH", "lzh", "pak e ", "LHarc a "},
    {'i', ArchiveKind::Zip, ArchiveKind::Pak, "ZIP", "PAK", "pak", "pkunzip ", "pak a "},
    {'j', ArchiveKind::Lzh, ArchiveKind::Pak, "LZH", "PAK", "pak", "LHarc e ", "pak a "},
    {'k', ArchiveKind::Arc, ArchiveKind::Pak, "ARC", "PAK", "pak", "pkunpak ", "pak a "},
    {'l', ArchiveKind::Pak, ArchiveKind::Zip, "PAK", "ZIP", "zip", "pak e ", "pkzip "},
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
