#include "screen/frame_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/headless_display.h"
#include "platform/video_memory.h"

namespace screen {
namespace {

using platform::Video;

struct Write {
    int row, column, attr;
    std::string codes;
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << "{row " << w.row << ", column " << w.column << ", attr " << w.attr << ", " << w.codes.size()
               << " cells starting " << int(std::uint8_t(w.codes[0])) << "}";
}

struct FrameWindowTest : ::testing::Test {
    std::vector<Write> writes;
    FrameWindowTest() {
        Video() = platform::VideoMemory{};
        SetPutCellsHook([this](std::uint8_t row, std::uint8_t column, std::uint8_t attr, const std::uint8_t* codes,
                               std::uint8_t count) {
            writes.push_back({row, column, attr, std::string(reinterpret_cast<const char*>(codes), count)});
        });
    }
    ~FrameWindowTest() override { SetPutCellsHook(nullptr); }

    // Every cell of page 0 holds `ch` in attribute 0x07.
    static void Fill(char ch) {
        for (int r = 1; r <= platform::kRows; ++r)
            for (int c = 1; c <= platform::kColumns; ++c) Video().Put(r, c, ch, 0x07);
    }
    static void Frame(int left, int top, int right, int bottom, const std::string& title, int style, int effects,
                      int fg, int bg, int page = 0) {
        std::int16_t l = left, t = top, r = right, b = bottom, s = style, e = effects, f = fg, g = bg, p = page;
        FrameWindow(l, t, r, b, title, s, e, f, g, p);
    }
    int FramesDrawn(std::uint8_t top_left_code) const {
        return static_cast<int>(std::count_if(writes.begin(), writes.end(), [&](const Write& w) {
            return static_cast<std::uint8_t>(w.codes[0]) == top_left_code;
        }));
    }
    static std::string Golden(const char* name) { return std::string(ZK_SCREEN_GOLDENS) + "/" + name; }
    static std::string Row(int row) {
        std::string text;
        for (int c = 1; c <= platform::kColumns; ++c) text += char(Video().CharAt(row, c));
        return text;
    }
};

TEST_F(FrameWindowTest, EveryStyleWithTitles) {
    Fill('.');
    // Interior 10 wide: a title of 7 fits (7 + 2 < 10), one of 8 does not.
    Frame(3, 3, 12, 5, "Style 0", 0, 0, 15, 1);
    Frame(18, 3, 27, 5, "Style 1", 1, 0, 14, 0);
    Frame(33, 3, 42, 5, "Style 2", 2, 0, 10, 0);
    Frame(48, 3, 57, 5, "Style 3", 3, 0, 11, 4);
    Frame(63, 3, 72, 5, "Style 4", 4, 0, 4, 0);
    Frame(3, 9, 12, 11, "Style255", 255, 0, 23, 0);
    Frame(18, 9, 27, 11, "", 2, 0, 7, 0);
    Frame(33, 9, 33, 9, "x", 1, 0, 7, 0);
    EXPECT_EQ("", platform::CompareWithGolden(Golden("styles.txt"), platform::ScreenText(Video())));
    EXPECT_EQ("", platform::CompareWithGolden(Golden("styles.attr"), platform::ScreenAttributes(Video())));
}

TEST_F(FrameWindowTest, StylesAbove3DrawStyle4AndOnlyTheLowByteCounts) {
    Frame(5, 5, 20, 8, "T", 4, 0, 4, 0);
    const std::string reference = platform::ScreenText(Video());
    for (int style : {5, 200, 255, 0x0104, -252 /* 0xFF04 */}) {
        SCOPED_TRACE(style);
        Video() = platform::VideoMemory{};
        Frame(5, 5, 20, 8, "T", style, 0, 4, 0);
        EXPECT_EQ(platform::ScreenText(Video()), reference);
    }
    // High bytes of positions and colours are ignored too.
    Video() = platform::VideoMemory{};
    Frame(0x0105, 0x0205, 0x7F14, 8, "T", 4, 0x0100, 0x0104, 0x0700);
    EXPECT_EQ(platform::ScreenText(Video()), reference);
    EXPECT_EQ(Video().AttrAt(4, 4), 0x04);
}

TEST_F(FrameWindowTest, TitleShownOnlyWhenItLeavesAFillCode) {
    // Interior 20-78: 59 columns; 56 characters are shown, 57 left out entirely.
    const std::string fits(56, 'T');
    Frame(20, 3, 78, 23, fits, 4, 0, 4, 0);
    EXPECT_EQ(Row(2).substr(18, 61), "\xD5[" + fits + "]\xCD\xB8");
    Frame(20, 3, 78, 23, fits + "T", 4, 0, 4, 0);
    EXPECT_EQ(Row(2).substr(18, 61), "\xD5" + std::string(59, '\xCD') + "\xB8");
}

TEST_F(FrameWindowTest, InteriorClearedAndShadowCellsBlackBlanks) {
    Fill('x');
    Frame(10, 5, 20, 7, "Shade", 1, 2, 23, 1);
    EXPECT_EQ("", platform::CompareWithGolden(Golden("shadow.txt"), platform::ScreenText(Video())));
    EXPECT_EQ("", platform::CompareWithGolden(Golden("shadow.attr"), platform::ScreenAttributes(Video())));
    EXPECT_EQ(Video().AttrAt(6, 15), 0x97);  // interior: blink, background 1, foreground 7
    EXPECT_EQ(Video().AttrAt(9, 7), 0x07);   // shadow row: foreground alone
}

TEST_F(FrameWindowTest, ShadowOrderOfWrites) {
    Frame(10, 5, 12, 6, "", 1, 2, 4, 1);
    const std::string top = "\xDA\xC4\xC4\xC4\xBF", middle = "\xB3   \xB3", bottom = "\xC0\xC4\xC4\xC4\xD9";
    const std::vector<Write> expected = {
        {4, 9, 0x14, top},    {5, 7, 0x04, "  "}, {5, 9, 0x14, middle}, {6, 7, 0x04, "  "},
        {6, 9, 0x14, middle}, {7, 7, 0x04, "  "}, {7, 9, 0x14, bottom}, {8, 7, 0x04, "     "},
    };
    EXPECT_EQ(writes, expected);

    writes.clear();
    Frame(10, 5, 12, 6, "", 1, 0, 4, 1);
    const std::vector<Write> plain = {
        {4, 9, 0x14, top}, {5, 9, 0x14, middle}, {6, 9, 0x14, middle}, {7, 9, 0x14, bottom}};
    EXPECT_EQ(writes, plain);
}

TEST_F(FrameWindowTest, ExplodeGrowsFromTheCentreInTenFrames) {
    Frame(20, 3, 78, 23, "Main", 4, 0, 4, 0);
    const std::vector<std::uint8_t> full(Video().colour.begin(), Video().colour.begin() + 4000);
    Video() = platform::VideoMemory{};
    writes.clear();

    Frame(20, 3, 78, 23, "Main", 4, 1, 4, 0);
    EXPECT_EQ(FramesDrawn(0xD5), 10);
    // The first frame: interior 46-52 x 12-14, so its top line is row 11 from column 45.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().row, 11);
    EXPECT_EQ(writes.front().column, 45);
    EXPECT_EQ(writes.front().codes.size(), 9u);
    EXPECT_EQ(writes[3].row, 14);
    EXPECT_EQ(writes[4].row, 15);  // its bottom line
    // The last frame is the whole window.
    const std::vector<std::uint8_t> shown(Video().colour.begin(), Video().colour.begin() + 4000);
    EXPECT_EQ(shown, full);
}

TEST_F(FrameWindowTest, ExplodeFrameCount) {
    struct Case {
        int left, top, right, bottom, frames;
    };
    // max(1, dy, ceil(dx / 3)) with dx, dy the halved differences.
    const Case cases[] = {
        {10, 10, 10, 10, 1}, {10, 10, 11, 11, 1}, {10, 10, 16, 10, 1}, {10, 10, 17, 10, 1},
        {10, 10, 18, 10, 2}, {10, 5, 10, 15, 5},  {3, 3, 76, 22, 12},  {3, 2, 30, 23, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << "-" << c.right << " x " << c.top << "-" << c.bottom);
        writes.clear();
        Frame(c.left, c.top, c.right, c.bottom, "", 2, 1, 7, 0);
        EXPECT_EQ(FramesDrawn(0xC9), c.frames);
    }
    // Effects 3 explodes with a shadow on every frame.
    writes.clear();
    Frame(20, 3, 78, 23, "", 2, 3, 7, 0);
    EXPECT_EQ(FramesDrawn(0xC9), 10);
    EXPECT_EQ(writes.back().row, 25);  // each frame ends with its shadow row
}

TEST_F(FrameWindowTest, PagesAndAdaptersAreReadAtEveryCall) {
    auto cell = [](std::size_t offset) { return Video().colour[offset]; };
    Frame(2, 2, 5, 3, "", 2, 0, 7, 0, 1);
    EXPECT_EQ(cell(4096), 0xC9);  // row 1 of page 1 holds its top line
    EXPECT_EQ(cell(4096 + 1), 0x07);
    EXPECT_EQ(cell(4096 + 80 * 2), 0xBA);
    EXPECT_EQ(platform::ScreenText(Video()), platform::ScreenText(platform::VideoMemory{}));

    // Monochrome: the B000h segment, no page offset.
    Video().SetMonochrome(true);
    Frame(2, 2, 5, 3, "", 2, 0, 7, 0, 3);
    EXPECT_EQ(Video().mono[0], 0xC9);
    EXPECT_EQ(Video().CharAt(2, 1), 0xBA);

    // A row width of 40 from the BIOS data area.
    Video() = platform::VideoMemory{};
    Video().bios.screen_columns = 0x1228;  // only the low byte, 40, counts
    Frame(2, 2, 5, 3, "", 2, 0, 7, 0);
    EXPECT_EQ(cell(0), 0xC9);
    EXPECT_EQ(cell(40 * 2), 0xBA);  // row 2 begins 40 cells in
}

TEST_F(FrameWindowTest, WritesOutsideTheSegmentAreDropped) {
    // Page 8 lies past the 32 KiB of the colour segment; page 16 wraps to 0.
    Frame(2, 2, 5, 3, "", 2, 0, 7, 0, 8);
    EXPECT_EQ(platform::ScreenText(Video()), platform::ScreenText(platform::VideoMemory{}));
    Frame(2, 2, 5, 3, "", 2, 0, 7, 0, 16);
    EXPECT_EQ(Video().CharAt(1, 1), 0xC9);
    // On a monochrome adapter the last cell is 4095; nothing beyond it.
    Video().SetMonochrome(true);
    Frame(3, 26, 5, 26, "", 2, 0, 7, 0);  // bottom line on row 27
    EXPECT_EQ(Video().mono.size(), 4096u);
}

}  // namespace
}  // namespace screen
