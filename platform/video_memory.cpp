#include "platform/video_memory.h"

namespace platform {

namespace {

// Page 0 offset of a cell, or -1 off the 80x25 screen.
int CellOffset(int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return -1;
    return ((row - 1) * kColumns + (column - 1)) * 2;
}

}  // namespace

void VideoMemory::SetMonochrome(bool mono_adapter) {
    // 30h: 80x25 monochrome; 20h: 80x25 colour. The other equipment bits
    // (drives, coprocessor) are kept.
    bios.equipment_low = static_cast<std::uint8_t>((bios.equipment_low & ~0x30) | (mono_adapter ? 0x30 : 0x20));
    bios.crt_port = mono_adapter ? 0x3B4 : 0x3D4;
}

std::uint8_t VideoMemory::CharAt(int row, int column) const {
    int offset = CellOffset(row, column);
    return offset < 0 ? 0 : Segment()[offset];
}

std::uint8_t VideoMemory::AttrAt(int row, int column) const {
    int offset = CellOffset(row, column);
    return offset < 0 ? 0 : Segment()[offset + 1];
}

void VideoMemory::Put(int row, int column, std::uint8_t ch, std::uint8_t attr) {
    int offset = CellOffset(row, column);
    if (offset < 0) return;
    Segment()[offset] = ch;
    Segment()[offset + 1] = attr;
}

VideoMemory& Video() {
    static VideoMemory video;
    return video;
}

}  // namespace platform
