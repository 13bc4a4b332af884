#pragma once
// FrameWindow: a framed window stored straight into the text video memory
// (platform::Video()), the way the DOS program wrote it, beside the console:
// it moves no cursor and changes no colours.
#include <cstdint>
#include <functional>
#include <string>

namespace screen {

// The ten parameters are the caller's variables, read through references
// and never written; of the numbers only the low 8 bits count. Rows and
// columns (from 1) give the interior; the frame lies one cell outside it.
//   style: 0 blanks, 1 single, 2 double, 3 double sides, 4 (and above)
//          single sides with double top and bottom.
//   effects: bit 0 explodes from the centre; any value above 1 casts a
//          shadow two columns left and one row down.
//   foreground 0-15 (+16 blinks), background 0-7, page: display page
//          (colour adapters only; page p starts p * 4096 bytes in).
// The caller keeps the frame (and its shadow) on the screen.
void FrameWindow(const std::int16_t& left, const std::int16_t& top, const std::int16_t& right,
                 const std::int16_t& bottom, const std::string& title, const std::int16_t& style,
                 const std::int16_t& effects, const std::int16_t& foreground, const std::int16_t& background,
                 const std::int16_t& page);

// The routine's own step: `count` codes from `codes`, all in `attr`, into
// consecutive cells from (row, column), with the video parameters of the
// current FrameWindow call. Cells that would fall outside the adapter's
// segment are not stored.
void PutCells(std::uint8_t row, std::uint8_t column, std::uint8_t attr, const std::uint8_t* codes, std::uint8_t count);

// Called by every PutCells before it stores, with PutCells' arguments; for
// tests that follow the order of writes. An empty function removes it.
using PutCellsHook = std::function<void(std::uint8_t row, std::uint8_t column, std::uint8_t attr,
                                        const std::uint8_t* codes, std::uint8_t count)>;
void SetPutCellsHook(PutCellsHook hook);

}  // namespace screen
