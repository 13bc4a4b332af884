#pragma once
// How the cells of the screen (code page 437) are sent to a terminal: as
// UTF-8, or, in a locale with another character set, the frames in the
// terminal's line-drawing set and every other glyph as the locale's own
// character where it has one, else the nearest ASCII character.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Glyphs {
    // The bytes sent for each cell's character byte (NUL is a blank).
    std::array<std::string, 256> bytes;
    // Characters of the line-drawing set: sent between enter_line_drawing
    // and leave_line_drawing (terminfo's smacs and rmacs).
    std::array<bool, 256> line_drawing{};
    std::string enter_line_drawing;
    std::string leave_line_drawing;
};

// Code page 437 as UTF-8, every byte by the table (1-31 the smileys, arrows
// and the rest a PC shows for them).
const Glyphs& Utf8Glyphs();

// The glyphs for a locale's character set, `codeset` as nl_langinfo names it
// ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968", ...), and a terminal's
// line-drawing set: terminfo's acsc pairs, smacs and rmacs (all empty when
// it has none).
std::shared_ptr<const Glyphs> GlyphsFor(std::string_view codeset, std::string_view acsc, std::string_view smacs,
                                        std::string_view rmacs);

// For a character set of one byte a character (ISO-8859-1, KOI8-R, ...):
// the code page 437 byte of each of its bytes 80h-FFh, '?' where 437 has no
// such character. Nothing for UTF-8, ASCII and the multi-byte sets, whose
// keys are read as UTF-8.
std::optional<std::array<std::uint8_t, 128>> EightBitKeysFor(std::string_view codeset);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read
// without changing the program's own locale.
std::string LocaleCodeset();

// Whether a codeset name is UTF-8 ("UTF-8", "utf8", ...).
bool IsUtf8Codeset(std::string_view codeset);

}  // namespace platform
