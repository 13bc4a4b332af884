/*
 * Draws a framed window, with optional title, shadow and growing animation, straight into the
 * emulated video memory. FrameWindow reduces its arguments to bytes, stores them with the video
 * parameters in one shared state, and then draws once or lets Explode draw a series of growing
 * rectangles. Each drawing builds three line buffers and passes them row by row to PutCells, which
 * writes the cells. PutCells takes the adapter, row width and page from that same state, so it
 * depends on what the last FrameWindow call stored.
 */
#include "screen/frame_window.h"

#include <array>
#include <utility>

#include "platform/video_memory.h"

namespace screen {

namespace {

// Frame codes of code page 437 per style: top (left, fill, right),
// middle (side, fill, side), bottom (left, fill, right).
struct FrameCodes {
    std::uint8_t top[3];
    std::uint8_t middle[3];
    std::uint8_t bottom[3];
};
// Indexed by style: 0 is a blank frame, and entry 4 also serves every style number above 3.
constexpr std::array<FrameCodes, 5> kStyles{{
    {{32, 32, 32}, {32, 32, 32}, {32, 32, 32}},
    {{218, 196, 191}, {179, 32, 179}, {192, 196, 217}},
    {{201, 205, 187}, {186, 32, 186}, {200, 205, 188}},
    {{214, 196, 183}, {186, 32, 186}, {211, 196, 189}},
    {{213, 205, 184}, {179, 32, 179}, {212, 205, 190}},
}};

// The line buffers hold 80 codes on a PC; these are sized for any byte
// width, so a caller that breaks the limits cannot make them overflow.
constexpr std::size_t kLineCells = 256 + 2;

constexpr std::array<std::uint8_t, kLineCells> Blanks() {
    std::array<std::uint8_t, kLineCells> blanks{};
    blanks.fill(' ');
    return blanks;
}
constexpr std::array<std::uint8_t, 2> kShadowSide{' ', ' '};
constexpr std::array<std::uint8_t, kLineCells> kShadowRow = Blanks();

// The working state, set afresh at every call; nothing carries over.
struct WorkingState {
    // Rectangles of the interior: current and (explode) target.
    std::uint8_t left, top, right, bottom;
    std::uint8_t target_left, target_top, target_right, target_bottom;
    std::uint8_t width;  // W
    std::uint8_t style;
    std::uint8_t effects;
    std::uint8_t title_length;
    // Points into the caller's string and is not a copy, so it is good only while that FrameWindow
    // call runs.
    const std::uint8_t* title;
    // Video parameters.
    bool mono;
    std::uint8_t row_width;
    std::uint16_t status_port;  // read as a PC does; nothing here waits on it
    std::uint16_t page_offset;
    std::uint8_t frame_attr, shadow_attr;
    std::array<std::uint8_t, kLineCells> top_line, middle_line, bottom_line;
};
WorkingState state;

PutCellsHook& Hook() {
    static PutCellsHook hook;
    return hook;
}

// Draws the frame around the interior rectangle now in the state. The border lies one cell outside
// it: an interior of columns 5-16 has width 12 and a frame of 14 cells in columns 4-17.
void Draw() {
    WorkingState& s = state;
    s.width = static_cast<std::uint8_t>(s.right - s.left + 1);
    const auto frame_width = static_cast<std::uint8_t>(s.width + 2);
    const FrameCodes& codes = kStyles[s.style];

    auto build = [&](std::array<std::uint8_t, kLineCells>& line, const std::uint8_t(&form)[3]) {
        line[0] = form[0];
        for (int i = 1; i <= s.width; ++i) line[i] = form[1];
        line[s.width + 1] = form[2];
    };
    build(s.top_line, codes.top);
    build(s.middle_line, codes.middle);
    build(s.bottom_line, codes.bottom);

    // At least one fill code stays between "]" and the corner.
    if (s.title_length >= 1 && s.title_length + 2 < s.width) {
        s.top_line[1] = '[';
        for (int i = 0; i < s.title_length; ++i) s.top_line[2 + i] = s.title[i];
        s.top_line[s.title_length + 2] = ']';
    }

    const auto frame_left = static_cast<std::uint8_t>(s.left - 1);
    // The shadow falls to the left and below: its two columns end just before the frame's left
    // border.
    const auto shadow_left = static_cast<std::uint8_t>(s.left - 3);
    const auto top_row = static_cast<std::uint8_t>(s.top - 1);
    const auto bottom_row = static_cast<std::uint8_t>(s.bottom + 1);
    const bool shadow = s.effects > 1;

    PutCells(top_row, frame_left, s.frame_attr, s.top_line.data(), frame_width);
    // The counter is an int so that the loop also ends when bottom is 255, where a byte would wrap
    // to 0.
    for (int row = s.top; row <= s.bottom; ++row) {
        auto r = static_cast<std::uint8_t>(row);
        if (shadow) PutCells(r, shadow_left, s.shadow_attr, kShadowSide.data(), 2);
        PutCells(r, frame_left, s.frame_attr, s.middle_line.data(), frame_width);
    }
    if (shadow) PutCells(bottom_row, shadow_left, s.shadow_attr, kShadowSide.data(), 2);
    PutCells(bottom_row, frame_left, s.frame_attr, s.bottom_line.data(), frame_width);
    if (shadow) {
        // The lowest shadow row is as wide as the frame but starts two columns further left, so it
        // stops two columns short of the right border. For a frame in columns 4-17 it covers 2-15.
        PutCells(static_cast<std::uint8_t>(s.bottom + 2), shadow_left, s.shadow_attr, kShadowRow.data(), frame_width);
    }
}

// One explode step of an edge: `step` cells towards its target, not past it.
// (Moving towards the target from either side keeps the loop finite even
// for a rectangle given inside out.)
std::uint8_t StepTowards(std::uint8_t edge, std::uint8_t target, int step) {
    // The sums are done in int, so a step below 0 or above 255 is seen and clamped before the
    // result becomes a byte again: from 2 towards 0 by 3 gives -1, hence 0.
    if (edge > target) return static_cast<std::uint8_t>(edge - step < target ? target : edge - step);
    if (edge < target) return static_cast<std::uint8_t>(edge + step > target ? target : edge + step);
    return edge;
}

// Draw reads the current rectangle, so the final one is set aside as the target and the current
// one shrinks to the middle. For columns 20-78 and rows 3-23, dx is 29 and dy 10: it starts at
// column 49, row 13, and reaches the target after 10 drawings.
void Explode() {
    WorkingState& s = state;
    s.target_left = s.left;
    s.target_top = s.top;
    s.target_right = s.right;
    s.target_bottom = s.bottom;
    const auto dx = static_cast<std::uint8_t>(static_cast<std::uint8_t>(s.right - s.left) / 2);
    const auto dy = static_cast<std::uint8_t>(static_cast<std::uint8_t>(s.bottom - s.top) / 2);
    s.left = static_cast<std::uint8_t>(s.target_left + dx);
    s.right = static_cast<std::uint8_t>(s.target_right - dx);
    s.top = static_cast<std::uint8_t>(s.target_top + dy);
    s.bottom = static_cast<std::uint8_t>(s.target_bottom - dy);
    for (;;) {
        s.left = StepTowards(s.left, s.target_left, 3);
        s.right = StepTowards(s.right, s.target_right, 3);
        s.top = StepTowards(s.top, s.target_top, 1);
        s.bottom = StepTowards(s.bottom, s.target_bottom, 1);
        // Drawing comes before the test for the end, so a window too small to grow is still drawn
        // once and the last drawing has the full size.
        Draw();
        if (s.left == s.target_left && s.right == s.target_right && s.top == s.target_top &&
            s.bottom == s.target_bottom)
            return;
    }
}

}  // namespace

void FrameWindow(const std::int16_t& left, const std::int16_t& top, const std::int16_t& right,
                 const std::int16_t& bottom, const std::string& title, const std::int16_t& style,
                 const std::int16_t& effects, const std::int16_t& foreground, const std::int16_t& background,
                 const std::int16_t& page) {
    WorkingState& s = state;
    const platform::BiosDataArea& bios = platform::Video().bios;
    s.mono = (bios.equipment_low & 0x30) == 0x30;
    s.row_width = static_cast<std::uint8_t>(bios.screen_columns & 0xFF);
    s.status_port = static_cast<std::uint16_t>(bios.crt_port + 6);

    // Only the low byte of an argument counts, so -1 arrives as 255; as a style that selects entry
    // 4.
    auto low = [](std::int16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    s.style = low(style) > 3 ? 4 : low(style);
    s.page_offset = static_cast<std::uint16_t>(low(page) * 0x1000);
    const std::uint8_t fg = low(foreground);
    const std::uint8_t bg = low(background);
    // Bit 4 of the foreground becomes the blink bit: 31 on 4 gives 0Fh + 40h + 80h = CFh.
    s.frame_attr = static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) | ((fg & 0x10) << 3));
    s.shadow_attr = static_cast<std::uint8_t>(fg & 0x0F);
    // The length is kept modulo 256, so a title of exactly 256 bytes counts as empty.
    s.title_length = static_cast<std::uint8_t>(title.size() & 0xFF);
    s.title = reinterpret_cast<const std::uint8_t*>(title.data());
    s.effects = low(effects);

    s.left = low(left);
    s.top = low(top);
    s.right = low(right);
    s.bottom = low(bottom);
    // Bit 0 of the effects asks for the explosion, while Draw adds the shadow for any value above
    // 1; 3 therefore gives both.
    if ((s.effects & 1) == 0) {
        Draw();
    } else {
        Explode();
    }
}

void PutCells(std::uint8_t row, std::uint8_t column, std::uint8_t attr, const std::uint8_t* codes, std::uint8_t count) {
    if (count == 0) return;
    // The hook sees each run before it is written, including cells that the bounds check below
    // leaves out.
    if (Hook()) Hook()(row, column, attr, codes, count);
    platform::VideoMemory& video = platform::Video();
    std::uint8_t* segment = state.mono ? video.mono.data() : video.colour.data();
    const std::size_t segment_bytes = state.mono ? video.mono.size() : video.colour.size();
    // Offsets are 16-bit, as inside a real segment.
    auto offset = static_cast<std::uint16_t>(((row - 1) * state.row_width + (column - 1)) * 2);
    // The monochrome segment has a single page, so the page number matters only on the colour
    // adapter.
    if (!state.mono) offset = static_cast<std::uint16_t>(offset + state.page_offset);
    for (int i = 0; i < count; ++i) {
        // Both bytes of the cell must fit. The sum is wider than 16 bits, so offset 65535 does not
        // wrap past the test. Row 0, column 1 at 80 columns gives -160, which becomes 65376 and is
        // skipped.
        if (offset + 1u < segment_bytes) {
            segment[offset] = codes[i];
            segment[offset + 1] = attr;
        }
        offset = static_cast<std::uint16_t>(offset + 2);
    }
}

// Replaces the previous hook; an empty one turns the calls off.
void SetPutCellsHook(PutCellsHook hook) { Hook() = std::move(hook); }

}  // namespace screen
