#include "screen/drive_retry.h"

#include "platform/console.h"
#include "screen/prompts.h"

namespace screen {

bool NotReadyTrap(platform::Console& console) {
    console.Beep();
    console.SetColors(31, 0);
    console.MoveCursor(14, 24);
    console.WriteLine(" E R R O R ");
    console.SetColors(15, 0);
    console.MoveCursor(16, 23);
    console.WriteLine("Check drives and");
    console.MoveCursor(17, 21);
    console.WriteLine("press key when ready");
    const bool retry = WaitForKey(console) != "\x03";
    // What lay under the texts is not restored; the next redraw fills it.
    console.MoveCursor(14, 24);
    console.WriteSpaces(11);
    console.MoveCursor(16, 23);
    console.WriteSpaces(16);
    console.MoveCursor(17, 21);
    console.WriteSpaces(20);
    console.MoveCursor(14, 28);
    return retry;
}

}  // namespace screen
