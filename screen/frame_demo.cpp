// A small program for seeing the frames in a real terminal: a few windows
// in every style and effect, then a key loop that names each key pressed.
// "s" hands the terminal back (as for a child program) until Enter is
// typed on it in line mode. ESC ends it. The tmux test drives it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"
#include "platform/video_memory.h"
#include "screen/frame_window.h"

namespace {

void Frame(int left, int top, int right, int bottom, const std::string& title, int style, int effects, int fg, int bg) {
    std::int16_t l = left, t = top, r = right, b = bottom, s = style, e = effects, f = fg, g = bg, p = 0;
    screen::FrameWindow(l, t, r, b, title, s, e, f, g, p);
}

std::string KeyName(const std::string& key) {
    if (key.size() == 2 && key[0] == '\0') {
        int scan = static_cast<unsigned char>(key[1]);
        if (scan >= 59 && scan <= 68) return "F" + std::to_string(scan - 58);
        return "scan " + std::to_string(scan);
    }
    int ch = static_cast<unsigned char>(key[0]);
    if (ch < 32) return "control " + std::to_string(ch);
    return "char " + std::to_string(ch);
}

}  // namespace

int main() {
    try {
        platform::Terminal terminal;
        platform::Console console(platform::Video(), terminal);
        console.SetColors(7, 0);
        console.ClearScreen();
        Frame(20, 3, 78, 23, "Zel-Kor frames", 4, 1, 14, 1);
        Frame(5, 3, 16, 9, "Single", 1, 2, 11, 0);
        Frame(5, 13, 16, 19, "Double", 2, 0, 12, 0);
        Frame(24, 6, 40, 9, "Style 3", 3, 0, 10, 1);
        Frame(44, 6, 60, 9, "Blink", 2, 0, 31, 4);
        console.SetColors(15, 1);
        console.MoveCursor(15, 24);
        console.WriteText("Press keys; s suspends, ESC ends.");
        for (;;) {
            std::string key = console.PollKey();
            if (key.empty()) continue;
            if (key == "\x1b") break;
            if (key == "s") {
                terminal.Suspend();
                std::cout << "suspended; press Enter" << std::endl;
                std::string line;
                std::getline(std::cin, line);
                terminal.Resume();
                continue;
            }
            console.SetColors(15, 1);
            console.MoveCursor(17, 24);
            console.WriteText("Last key: " + KeyName(key));
            console.WriteSpaces(20);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frame_demo: %s\n", error.what());
        return 1;
    }
}
