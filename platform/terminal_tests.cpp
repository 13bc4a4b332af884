#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video_memory.h"

namespace platform {
namespace {

TEST(AttributeSgr, ColoursSwapRedAndBlue) {
    const TerminalFacts sixteen{true, true}, eight{true, false}, mono{false, false};
    struct Case { std::uint8_t attr; TerminalFacts facts; const char* sgr; };
    const Case cases[] = {
        {0x07, sixteen, "\x1b[0;37;40m"},
        {0x01, sixteen, "\x1b[0;34;40m"},     // DOS 1 is blue, ANSI 4
        {0x04, sixteen, "\x1b[0;31;40m"},     // DOS 4 is red, ANSI 1
        {0x1E, sixteen, "\x1b[0;93;44m"},     // yellow on blue
        {0x1E, eight, "\x1b[0;1;33;44m"},     // bright as bold
        {0x87, sixteen, "\x1b[0;37;40;5m"},   // blink bit
        {0x70, sixteen, "\x1b[0;30;47m"},
        {0x63, sixteen, "\x1b[0;36;43m"},     // cyan on brown
        {0x07, mono, "\x1b[0m"},
        {0x0F, mono, "\x1b[0;1m"},
        {0x01, mono, "\x1b[0;4m"},
        {0x09, mono, "\x1b[0;4;1m"},
        {0x70, mono, "\x1b[0;7m"},
        {0xF0, mono, "\x1b[0;7;5m"},
        {0x00, mono, "\x1b[0;8m"},
        {0x87, mono, "\x1b[0;5m"},
        {0x1E, mono, "\x1b[0;1m"},            // colour pairs: intensity only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "attr " << std::hex << int(c.attr) << " colour "
                                          << c.facts.colour << " bright " << c.facts.bright_colours);
        EXPECT_EQ(AttributeSgr(c.attr, c.facts), c.sgr);
    }
}

TEST(Renderer, SendsOnlyWhatChangedThenPlacesTheCursor) {
    VideoMemory video;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) video.Put(r, c, ' ', 0x07);
    video.Put(1, 1, 0xC9, 0x1E);  // ╔
    Renderer renderer(TerminalFacts{true, true});

    std::string first = renderer.Update(video.Segment(), 1, 1);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[0;93;44m\xe2\x95\x94"), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 12), "\x1b[1;1H\x1b[?25h");

    EXPECT_EQ(renderer.Update(video.Segment(), 1, 1), "");

    video.Put(10, 40, 'A', 0x07);
    video.Put(10, 41, 'B', 0x07);
    video.Put(25, 80, 0x01, 0x70);  // ☺ in the last cell
    EXPECT_EQ(renderer.Update(video.Segment(), 12, 5),
              "\x1b[?25l"
              "\x1b[10;40H\x1b[0;37;40mAB"
              "\x1b[25;80H\x1b[0;30;47m\xe2\x98\xba"
              "\x1b[12;5H\x1b[?25h");

    EXPECT_EQ(renderer.Update(video.Segment(), 3, 3), "\x1b[?25l\x1b[3;3H\x1b[?25h");

    renderer.Invalidate();
    EXPECT_NE(renderer.Update(video.Segment(), 3, 3).find("\x1b[2J"), std::string::npos);
}

TEST(Renderer, StepsOverUnchangedCellsOfARowTheCheapestWay) {
    struct Put { int row, column; const char* text; std::uint8_t attr; };
    struct Case { const char* what; std::vector<Put> before, after; const char* bytes; };
    const Case cases[] = {
        // A scrolled pane row: the blank before the extension is the same
        // and is sent again rather than stepped over.
        {"short gap", {}, {{3, 4, "ABCDEFGH", 0x07}, {3, 13, "ZIP", 0x07}},
         "\x1b[3;4H\x1b[0;37;40mABCDEFGH ZIP"},
        {"long gap", {}, {{5, 10, "X", 0x07}, {5, 40, "Y", 0x07}},
         "\x1b[5;10H\x1b[0;37;40mX\x1b[29CY"},
        {"gap in another colour", {{7, 2, " ", 0x70}}, {{7, 1, "A", 0x07}, {7, 3, "B", 0x07}},
         "\x1b[7;1H\x1b[0;37;40mA\x1b[1CB"},
        {"next row", {}, {{8, 79, "AB", 0x07}, {9, 1, "C", 0x07}},
         "\x1b[8;79H\x1b[0;37;40mAB\x1b[9;1HC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoMemory video;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kColumns; ++col) video.Put(r, col, ' ', 0x07);
        const auto put = [&](const std::vector<Put>& puts) {
            for (const Put& p : puts)
                for (int k = 0; p.text[k] != '\0'; ++k)
                    video.Put(p.row, p.column + k, static_cast<std::uint8_t>(p.text[k]), p.attr);
        };
        Renderer renderer(TerminalFacts{true, true});
        put(c.before);
        renderer.Update(video.Segment(), 1, 1);
        put(c.after);
        EXPECT_EQ(renderer.Update(video.Segment(), 1, 1),
                  std::string("\x1b[?25l") + c.bytes + "\x1b[1;1H\x1b[?25h");
    }
}

TEST(TerminalFacts, MonochromeWithoutColours) {
    const char* saved_term = std::getenv("TERM");
    std::string term = saved_term ? saved_term : "";
    unsetenv("COLORTERM");
    unsetenv("NO_COLOR");
    setenv("TERM", "dumb", 1);
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    unsetenv("TERM");
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    setenv("NO_COLOR", "1", 1);
    setenv("TERM", "xterm-256color", 1);
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    unsetenv("NO_COLOR");
    if (saved_term) setenv("TERM", term.c_str(), 1); else unsetenv("TERM");
}

}  // namespace
}  // namespace platform
