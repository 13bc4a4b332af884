/*
 * These tests check the byte strings that the terminal output code produces. Most of them fill a
 * VideoMemory with cells, hand its segment and a cursor position to a Renderer, and compare the
 * returned escape sequences. A Renderer remembers what it last sent, so the order of Update calls
 * within a test matters: the first one paints the whole screen and the later ones give
 * differences. The others check the parts the Renderer's output rests on: colour codes for an
 * attribute, glyph tables for a character set, and colour support read from the environment.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video_memory.h"

namespace platform {
namespace {

// Attribute 1Eh shows the whole mapping: foreground 14 is intensity plus 6, and swapping bits 0
// and 2 turns 6 into 3, while background 1 becomes 4. With bright colours that gives 93;44,
// without them 1;33;44.
TEST(AttributeSgr, ColoursSwapRedAndBlue) {
    // The members are colour, bright colours and the glyph table; an empty table draws as UTF-8
    // does.
    const TerminalFacts sixteen{true, true, {}}, eight{true, false, {}}, mono{false, false, {}};
    struct Case {
        std::uint8_t attr;
        TerminalFacts facts;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, sixteen, "\x1b[0;37;40m"},
        {0x01, sixteen, "\x1b[0;34;40m"},    // DOS 1 is blue, ANSI 4
        {0x04, sixteen, "\x1b[0;31;40m"},    // DOS 4 is red, ANSI 1
        {0x1E, sixteen, "\x1b[0;93;44m"},    // yellow on blue
        {0x1E, eight, "\x1b[0;1;33;44m"},    // bright as bold
        {0x87, sixteen, "\x1b[0;37;40;5m"},  // blink bit
        {0x70, sixteen, "\x1b[0;30;47m"},
        {0x63, sixteen, "\x1b[0;36;43m"},  // cyan on brown
        {0x07, mono, "\x1b[0m"},
        {0x0F, mono, "\x1b[0;1m"},
        {0x01, mono, "\x1b[0;4m"},
        {0x09, mono, "\x1b[0;4;1m"},
        {0x70, mono, "\x1b[0;7m"},
        {0xF0, mono, "\x1b[0;7;5m"},
        {0x00, mono, "\x1b[0;8m"},
        {0x87, mono, "\x1b[0;5m"},
        {0x1E, mono, "\x1b[0;1m"},  // colour pairs: intensity only
    };
    for (const auto& c : cases) {
        // The attribute goes through int because a std::uint8_t would be streamed as a character,
        // not as a number.
        SCOPED_TRACE(::testing::Message() << "attr " << std::hex << int(c.attr) << " colour " << c.facts.colour
                                          << " bright " << c.facts.bright_colours);
        EXPECT_EQ(AttributeSgr(c.attr, c.facts), c.sgr);
    }
}

TEST(Renderer, SendsOnlyWhatChangedThenPlacesTheCursor) {
    VideoMemory video;
    // A new VideoMemory holds zero bytes, attribute included, so the screen is first filled with
    // blanks in 07h to give every cell a known colour.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) video.Put(r, c, ' ', 0x07);
    video.Put(1, 1, 0xC9, 0x1E);  // ╔
    Renderer renderer(TerminalFacts{true, true, {}});

    std::string first = renderer.Update(video.Segment(), 1, 1);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[0;93;44m\xe2\x95\x94"), std::string::npos);
    // The last 12 bytes are two sequences of 6 each: the cursor move and the one that shows the
    // cursor again.
    EXPECT_EQ(first.substr(first.size() - 12), "\x1b[1;1H\x1b[?25h");

    // With the same cells and the same cursor there is nothing to send, not even the hiding and
    // showing of the cursor.
    EXPECT_EQ(renderer.Update(video.Segment(), 1, 1), "");

    video.Put(10, 40, 'A', 0x07);
    video.Put(10, 41, 'B', 0x07);
    video.Put(25, 80, 0x01, 0x70);  // ☺ in the last cell
    // Adjacent cells of one colour share a single move and a single colour sequence, so A and B go
    // out as one run. The cursor is hidden before the first cell and shown only at its final
    // place.
    EXPECT_EQ(renderer.Update(video.Segment(), 12, 5),
              "\x1b[?25l"
              "\x1b[10;40H\x1b[0;37;40mAB"
              "\x1b[25;80H\x1b[0;30;47m\xe2\x98\xba"
              "\x1b[12;5H\x1b[?25h");

    // No cell differs here, so the cursor move alone is sent, without any colour sequence.
    EXPECT_EQ(renderer.Update(video.Segment(), 3, 3), "\x1b[?25l\x1b[3;3H\x1b[?25h");

    // Cells and cursor are as in the last call, which would give an empty string; Invalidate makes
    // the next Update clear and repaint everything.
    renderer.Invalidate();
    EXPECT_NE(renderer.Update(video.Segment(), 3, 3).find("\x1b[2J"), std::string::npos);
}

// Between two changed cells of a row the renderer can send the unchanged cells again or skip them
// with ESC [ n C. One blank costs a byte against four for the skip, so it is sent again. From X in
// column 10 to Y in column 40 the cursor stands at 11 and skips 29. A gap in another colour is
// skipped even when one cell wide, as sending it would take two colour changes.
TEST(Renderer, StepsOverUnchangedCellsOfARowTheCheapestWay) {
    struct Put {
        int row, column;
        const char* text;
        std::uint8_t attr;
    };
    struct Case {
        const char* what;
        std::vector<Put> before, after;
        const char* bytes;
    };
    const Case cases[] = {
        // A scrolled pane row: the blank before the extension is the same
        // and is sent again rather than stepped over.
        {"short gap", {}, {{3, 4, "ABCDEFGH", 0x07}, {3, 13, "ZIP", 0x07}}, "\x1b[3;4H\x1b[0;37;40mABCDEFGH ZIP"},
        {"long gap", {}, {{5, 10, "X", 0x07}, {5, 40, "Y", 0x07}}, "\x1b[5;10H\x1b[0;37;40mX\x1b[29CY"},
        {"gap in another colour",
         {{7, 2, " ", 0x70}},
         {{7, 1, "A", 0x07}, {7, 3, "B", 0x07}},
         "\x1b[7;1H\x1b[0;37;40mA\x1b[1CB"},
        {"next row", {}, {{8, 79, "AB", 0x07}, {9, 1, "C", 0x07}}, "\x1b[8;79H\x1b[0;37;40mAB\x1b[9;1HC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoMemory video;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kColumns; ++col) video.Put(r, col, ' ', 0x07);
        // Writes each text from its start column rightwards, one cell per byte, all in the same
        // attribute.
        const auto put = [&](const std::vector<Put>& puts) {
            for (const Put& p : puts)
                for (int k = 0; p.text[k] != '\0'; ++k)
                    video.Put(p.row, p.column + k, static_cast<std::uint8_t>(p.text[k]), p.attr);
        };
        Renderer renderer(TerminalFacts{true, true, {}});
        put(c.before);
        // The result is dropped on purpose: this call only makes the "before" screen the state
        // that the next Update is compared with.
        renderer.Update(video.Segment(), 1, 1);
        put(c.after);
        // The expected bytes of a case cover the cells only; the hiding of the cursor and its
        // return to 1,1 are the same for every case and are added here.
        EXPECT_EQ(renderer.Update(video.Segment(), 1, 1), std::string("\x1b[?25l") + c.bytes + "\x1b[1;1H\x1b[?25h");
    }
}

// In terminfo's acsc format each pair is a VT100 line-drawing letter followed by the byte the
// terminal wants for it; here both are the same. The arrows have no pair, so they fall back to
// ASCII.
constexpr const char* kXtermAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";

// Frames take the line-drawing set even where the character set has its own: KOI8-R contains a
// double line, yet CDh is expected as "q". The shade B0h goes the other way and uses KOI8-R's own
// byte, while Latin-1, which has no shade, gets the checker board.
TEST(Glyphs, FramesByLineDrawingTheRestByTheLocaleElseTheNearestAscii) {
    const auto ascii = GlyphsFor("ANSI_X3.4-1968", kXtermAcsc, "\x1b(0", "\x1b(B");
    const auto latin1 = GlyphsFor("ISO-8859-1", kXtermAcsc, "\x1b(0", "\x1b(B");
    const auto koi8 = GlyphsFor("KOI8-R", kXtermAcsc, "\x1b(0", "\x1b(B");
    const auto no_acs = GlyphsFor("ANSI_X3.4-1968", "", "", "");
    const auto unknown = GlyphsFor("NO-SUCH-SET", kXtermAcsc, "\x1b(0", "\x1b(B");
    struct Case {
        // Only a reference is held, so the tables returned by GlyphsFor must stay alive in their
        // pointers above until the loops are done.
        const Glyphs& glyphs;
        std::uint8_t ch;
        const char* bytes;
        bool line_drawing;
    };
    const Case cases[] = {
        // double and single frames alike: the VT100 has single lines only
        {*ascii, 0xC9, "l", true},
        {*ascii, 0xCD, "q", true},
        {*ascii, 0xBB, "k", true},
        {*ascii, 0xB3, "x", true},
        {*ascii, 0xD5, "l", true},
        {*ascii, 0xC3, "t", true},
        {*ascii, 0xB4, "u", true},
        {*ascii, 0xC5, "n", true},
        {*ascii, 0xD9, "j", true},
        {*ascii, 0xB0, "a", true},   // the scroll column's shade: the checker board
        {*ascii, 0xFA, "~", true},   // middle dot: the bullet
        {*ascii, 0x18, "^", false},  // xterm draws no arrows
        {*ascii, 0x82, "e", false},
        {*ascii, 0xAF, ">", false},
        {*ascii, 0x01, "o", false},
        {*ascii, 0x7F, "^", false},
        {*ascii, 0xDC, "#", false},
        {*ascii, 'A', "A", false},
        {*ascii, 0x00, " ", false},
        {*ascii, 0xFF, " ", false},
        // the locale's own characters before any look-alike
        {*latin1, 0xC9, "l", true},
        {*latin1, 0x82, "\xe9", false},
        {*latin1, 0xAF, "\xbb", false},
        {*latin1, 0xF8, "\xb0", false},
        {*latin1, 0x9C, "\xa3", false},
        {*latin1, 0x14, "\xb6", false},
        {*latin1, 0x15, "\xa7", false},
        {*latin1, 0xE1, "\xdf", false},
        {*latin1, 0xFF, "\xa0", false},
        {*latin1, 0xB0, "a", true},
        {*latin1, 0x01, "o", false},
        {*latin1, 0x0D, "d", false},
        {*koi8, 0xCD, "q", true},
        {*koi8, 0xB0, "\x90", false},
        {*koi8, 0x82, "e", false},
        // no line drawing: ASCII frames
        {*no_acs, 0xC9, "+", false},
        {*no_acs, 0xCD, "-", false},
        {*no_acs, 0xBA, "|", false},
        {*no_acs, 0xB0, "#", false},
        {*no_acs, 0x19, "v", false},
        // a character set iconv does not know: ASCII
        {*unknown, 0x82, "e", false},
        {*unknown, 0xC9, "l", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << std::hex << int(c.ch));
        EXPECT_EQ(c.glyphs.bytes[c.ch], c.bytes);
        EXPECT_EQ(c.glyphs.line_drawing[c.ch], c.line_drawing);
    }
    // Latin-1 and KOI8-R are left out because they rightly send bytes from 80h up. For the other
    // three each of the 256 codes must give one printable ASCII byte; a control byte or a second
    // byte would shift the rest of the row.
    for (const auto* glyphs : {ascii.get(), no_acs.get(), unknown.get()}) {
        for (int b = 0; b < 256; ++b) {
            // This has to be an ASSERT, since the next line reads the first byte and needs the
            // string not to be empty.
            ASSERT_EQ(glyphs->bytes[b].size(), 1u) << b;
            const auto byte = static_cast<unsigned char>(glyphs->bytes[b][0]);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << b << " sent as " << int(byte);
        }
    }
}

// Every character byte once, on rows 1-16, sixteen to a row.
VideoMemory EveryByte() {
    VideoMemory video;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) video.Put(r, c, ' ', 0x07);
    // The high digit picks the row and the low digit the column: C9h is 201, so it lands in row
    // 13, column 10.
    for (int b = 0; b < 256; ++b) video.Put(b / 16 + 1, b % 16 + 1, static_cast<std::uint8_t>(b), 0x07);
    return video;
}

TEST(Renderer, DrawsWithTheLocalesGlyphs) {
    const VideoMemory video = EveryByte();
    // Each call uses a new Renderer, so the result is always a full repaint and two results can be
    // compared as whole strings.
    const auto draw = [&](std::shared_ptr<const Glyphs> glyphs) {
        Renderer renderer(TerminalFacts{true, true, std::move(glyphs)});
        return renderer.Update(video.Segment(), 1, 1);
    };
    // UTF-8 as before: the table, and 01h-1Fh as the PC's glyphs.
    const std::string utf8 = draw(nullptr);
    EXPECT_EQ(draw(GlyphsFor("UTF-8", kXtermAcsc, "\x1b(0", "\x1b(B")), utf8);
    EXPECT_EQ(draw(GlyphsFor("utf8", "", "", "")), utf8);
    // This is row 1 as a whole: 00h as a blank, the fifteen glyphs of 01h-0Fh, then the blanks
    // from column 17 on.
    EXPECT_NE(utf8.find(" \xe2\x98\xba\xe2\x98\xbb\xe2\x99\xa5\xe2\x99\xa6\xe2\x99\xa3\xe2\x99\xa0"
                        "\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x8b\xe2\x97\x99\xe2\x99\x82\xe2\x99\x80"
                        "\xe2\x99\xaa\xe2\x99\xab\xe2\x98\xbc  "),
              std::string::npos);

    // ASCII: nothing at or above 80h, and each line-drawing run in its own
    // smacs ... rmacs, the last one closed before the cursor is placed.
    const std::string ascii = draw(GlyphsFor("ANSI_X3.4-1968", kXtermAcsc, "\x1b(0", "\x1b(B"));
    for (unsigned char byte : ascii) ASSERT_LT(byte, 0x80);
    EXPECT_NE(ascii.find("\x1b[12;1H\x1b(0aaaxuuukkuxkjjjk\x1b(B "), std::string::npos) << ascii;
    EXPECT_NE(ascii.find("\x1b[13;1H\x1b(0mvwtqnttmlvwtqnv\x1b(B "), std::string::npos) << ascii;
    // The same letter can mean two things here: F7h is a plain "~" outside the line-drawing set,
    // while F9h and FAh send "~" inside it, where it is the bullet.
    const std::size_t last_row = ascii.find("\x1b[16;1H=\x1b(0gzy\x1b(B()/~\x1b(0f~~\x1b(Bvn2#  ");
    ASSERT_NE(last_row, std::string::npos) << ascii;
    // The second run of row 16 opens 21 bytes into the match, so a last opening beyond 30 would
    // mean that something after this row switched the set on again.
    EXPECT_LT(ascii.rfind("\x1b(0"), last_row + 30);

    // A frame row changed in part: unchanged cells of the set sent again
    // stay inside it.
    VideoMemory frame;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) frame.Put(r, c, ' ', 0x07);
    const std::uint8_t row[] = {0xC9, 0xCD, '[', 'A', 'b', ']', 0xCD, 0xBB};
    for (int c = 0; c < 8; ++c) frame.Put(2, 2 + c, row[c], 0x07);
    Renderer renderer(TerminalFacts{true, true, GlyphsFor("C", kXtermAcsc, "\x1b(0", "\x1b(B")});
    EXPECT_NE(renderer.Update(frame.Segment(), 1, 1).find("\x1b[2;1H \x1b(0lq\x1b(B[Ab]\x1b(0qk\x1b(B "),
              std::string::npos);
    // C9h and DAh both draw as "l", but the cell still counts as changed because its code differs.
    // Column 3 keeps its CDh and is sent again between the two changes, giving "lqq" in one run.
    frame.Put(2, 2, 0xDA, 0x07);
    frame.Put(2, 4, 0xC4, 0x07);
    EXPECT_EQ(renderer.Update(frame.Segment(), 1, 1),
              "\x1b[?25l\x1b[2;2H\x1b[0;37;40m\x1b(0lqq\x1b(B\x1b[1;1H\x1b[?25h");
}

TEST(TerminalFacts, MonochromeWithoutColours) {
    const char* saved_term = std::getenv("TERM");
    // The value is copied because the setenv and unsetenv calls below may invalidate the pointer
    // from getenv; afterwards that pointer only tells whether TERM was set at all.
    std::string term = saved_term ? saved_term : "";
    unsetenv("COLORTERM");
    unsetenv("NO_COLOR");
    setenv("TERM", "dumb", 1);
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    unsetenv("TERM");
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    // TERM now names a colour terminal, so only NO_COLOR can make the answer false.
    setenv("NO_COLOR", "1", 1);
    setenv("TERM", "xterm-256color", 1);
    EXPECT_FALSE(TerminalFactsFromEnvironment().colour);
    unsetenv("NO_COLOR");
    if (saved_term)
        setenv("TERM", term.c_str(), 1);
    else
        unsetenv("TERM");
}

}  // namespace
}  // namespace platform
