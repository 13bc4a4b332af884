#pragma once
// Replicates a PC's text video memory and the few BIOS data area fields the
// frame routine reads. Each cell is a character byte (code page 437)
// followed by an attribute byte. The colour segment (B800h) holds 8 pages
// of 4 KiB; the monochrome segment (B000h) one. Page 0 of the active
// adapter's segment is what the terminal shows.
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kRows = 25;
constexpr int kColumns = 80;

struct BiosDataArea {
    std::uint8_t equipment_low = 0x20;  // 0040:0010; bits 4-5 both set: monochrome
    std::uint16_t screen_columns = 80;  // 0040:004A
    std::uint16_t crt_port = 0x3D4;     // 0040:0063; 3B4h on monochrome
};

struct VideoMemory {
    static constexpr std::size_t kColourBytes = 32 * 1024;
    static constexpr std::size_t kMonoBytes = 4 * 1024;
    static constexpr std::size_t kPageBytes = 4 * 1024;

    std::array<std::uint8_t, kColourBytes> colour{};  // segment B800h
    std::array<std::uint8_t, kMonoBytes> mono{};      // segment B000h
    BiosDataArea bios;

    bool IsMonochrome() const { return (bios.equipment_low & 0x30) == 0x30; }
    void SetMonochrome(bool mono_adapter);
    // The active adapter's segment and its size.
    std::uint8_t* Segment() { return IsMonochrome() ? mono.data() : colour.data(); }
    const std::uint8_t* Segment() const { return IsMonochrome() ? mono.data() : colour.data(); }
    std::size_t SegmentBytes() const { return IsMonochrome() ? kMonoBytes : kColourBytes; }

    // Page 0 of the active segment; rows and columns count from 1.
    std::uint8_t CharAt(int row, int column) const;
    std::uint8_t AttrAt(int row, int column) const;
    void Put(int row, int column, std::uint8_t ch, std::uint8_t attr);
};

// The process's one screen.
VideoMemory& Video();

// attribute = blink<<7 | background<<4 | foreground (fg 0-15, +16 blinks).
constexpr std::uint8_t MakeAttr(int foreground, int background) {
    return static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) | ((foreground & 0x10) << 3));
}

// The PC numbers its colours with blue in bit 0 and red in bit 2, ANSI the
// other way round; green and intensity sit in the same place.
constexpr int SwapRedBlue(int colour) { return (colour & 0x0A) | ((colour & 0x01) << 2) | ((colour & 0x04) >> 2); }

}  // namespace platform
