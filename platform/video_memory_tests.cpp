/*
 * These tests fix the memory layout that code writing straight into the segments depends on:
 * segment sizes, the place of a cell's two bytes, and how the equipment byte selects the adapter.
 * Each test works on its own VideoMemory, not on the shared screen from Video().
 */
#include "platform/video_memory.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace platform {
namespace {

TEST(VideoMemory, SegmentsHaveThePcSizes) {
    static_assert(std::is_same_v<decltype(VideoMemory::colour)::value_type, std::uint8_t>);
    EXPECT_EQ(sizeof(VideoMemory::colour), 32u * 1024);  // 8 pages of 4 KiB
    EXPECT_EQ(sizeof(VideoMemory::mono), 4u * 1024);
    // A screen takes 25 * 80 * 2 = 4000 bytes, so 96 bytes of each page stay unused.
    EXPECT_GE(VideoMemory::kPageBytes, std::size_t{kRows * kColumns * 2});
}

TEST(VideoMemory, CellIsCharacterThenAttributeRowMajor) {
    VideoMemory video;
    video.Put(1, 1, 'A', 0x1E);
    video.Put(2, 3, 'B', 0x70);
    video.Put(25, 80, 'Z', 0x87);
    const std::uint8_t* seg = video.colour.data();
    EXPECT_EQ(seg[0], 'A');
    EXPECT_EQ(seg[1], 0x1E);
    EXPECT_EQ(seg[(1 * 80 + 2) * 2], 'B');
    EXPECT_EQ(seg[(1 * 80 + 2) * 2 + 1], 0x70);
    EXPECT_EQ(seg[3998], 'Z');
    EXPECT_EQ(seg[3999], 0x87);
    EXPECT_EQ(video.CharAt(2, 3), 'B');
    EXPECT_EQ(video.AttrAt(25, 80), 0x87);
    // Off the screen: nothing stored, nothing read.
    video.Put(26, 1, 'X', 0x07);
    video.Put(1, 81, 'X', 0x07);
    // Row 26, column 1 would start at byte 4000, just past the screen but still inside page 0.
    EXPECT_EQ(seg[4000], 0);
    EXPECT_EQ(video.CharAt(0, 1), 0);
}

TEST(VideoMemory, EquipmentByteChoosesTheSegment) {
    VideoMemory video;
    EXPECT_FALSE(video.IsMonochrome());
    EXPECT_EQ(video.Segment(), video.colour.data());
    video.bios.equipment_low = 0x41;  // two drives, a coprocessor: keep them
    video.SetMonochrome(true);
    EXPECT_EQ(video.bios.equipment_low, 0x71);
    EXPECT_EQ(video.bios.crt_port, 0x3B4);
    EXPECT_EQ(video.Segment(), video.mono.data());
    EXPECT_EQ(video.SegmentBytes(), 4096u);
    video.Put(1, 1, 'M', 0x07);
    EXPECT_EQ(video.mono[0], 'M');
    EXPECT_EQ(video.colour[0], 0);
    video.SetMonochrome(false);
    // Going back to colour gives 61h, not the earlier 41h, because bits 4-5 are set to 20h.
    EXPECT_EQ(video.bios.equipment_low, 0x61);
    EXPECT_EQ(video.bios.crt_port, 0x3D4);
}

TEST(VideoMemory, MakeAttrPacksBlinkBackgroundForeground) {
    EXPECT_EQ(MakeAttr(4, 0), 0x04);
    // 23 is 16 + 7: the 16 moves up to bit 7 as blink.
    EXPECT_EQ(MakeAttr(23, 0), 0x87);
    EXPECT_EQ(MakeAttr(0, 7), 0x70);
    EXPECT_EQ(MakeAttr(15, 9), 0x1F);  // background keeps bits 0-2 only
}

}  // namespace
}  // namespace platform
