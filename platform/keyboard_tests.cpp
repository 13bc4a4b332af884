#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/glyphs.h"
#include "platform/keys.h"

namespace platform {
namespace {

// Keys as readable names: a printable character as itself, an extended key
// as <scan>, control characters as ^X.
std::string Describe(const std::vector<Key>& keys) {
    std::string out;
    for (const Key& key : keys) {
        if (!out.empty()) out += ' ';
        if (key.IsExtended()) {
            out += "<" + std::to_string(key.ScanCode()) + ">";
        } else {
            auto ch = static_cast<std::uint8_t>(key.text[0]);
            if (ch < 32) {
                out += '^';
                out += static_cast<char>(ch + '@');
            } else if (ch >= 128) {
                out += "#" + std::to_string(ch);
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

// Everything the decoder gives for `bytes` fed at once, then after the ESC
// timeout has passed.
std::string Decode(KeyDecoder& decoder, std::string_view bytes) {
    std::vector<Key> keys;
    decoder.Feed(bytes, 1000);
    while (auto key = decoder.Next(1000)) keys.push_back(*key);
    while (auto key = decoder.Next(2000)) keys.push_back(*key);
    return Describe(keys);
}

TEST(KeyDecoder, SequencesOfCommonTerminals) {
    struct Case {
        const char* bytes;
        const char* keys;
    };
    const Case cases[] = {
        // xterm, VTE, tmux
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", "<59> <60> <61> <62>"},
        {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "<63> <64> <65> <66> <67> <68>"},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", "<72> <80> <77> <75>"},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", "<72> <80> <77> <75>"},
        {"\x1b[H\x1b[F\x1bOH\x1bOF", "<71> <79> <71> <79>"},
        {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", "<71> <82> <83> <79> <73> <81>"},
        // rxvt, PuTTY
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "<59> <60> <61> <62> <63>"},
        {"\x1b[7~\x1b[8~", "<71> <79>"},
        // Linux console
        {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "<59> <60> <61> <62> <63>"},
        {"\x1b[23~\x1b[24~", "<133> <134>"},
        // Shift+PgUp and Shift+PgDn, which the interpreter's session pages back with
        {"\x1b[5;2~\x1b[6;2~\x1b[5$\x1b[6$\x1b[5;5~", "<240> <241> <240> <241> <132>"},
        {"\x1b[Z", "<15>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder decoder;
        EXPECT_EQ(Decode(decoder, c.bytes), c.keys);
    }
}

// Shift, Ctrl and Alt give the PC's own codes, never the plain key: Shift
// F1-F10 84-93, Ctrl 94-103, Alt 104-113; Ctrl+Left 115, Right 116, End
// 117, PgDn 118, Home 119, PgUp 132; Alt+letter the letter's scan code.
TEST(KeyDecoder, ModifiedKeysAreKeysOfTheirOwn) {
    struct Case {
        const char* bytes;
        const char* keys;
    };
    const Case cases[] = {
        // xterm: ESC [ 1 ; m P and ESC [ n ; m ~ (2 Shift, 3 Alt, 5 Ctrl)
        {"\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S\x1b[15;2~\x1b[17;2~\x1b[18;2~\x1b[19;2~"
         "\x1b[20;2~\x1b[21;2~",
         "<84> <85> <86> <87> <88> <89> <90> <91> <92> <93>"},
        {"\x1b[1;5P\x1b[21;5~\x1b[1;3P\x1b[21;3~", "<94> <103> <104> <113>"},
        // Alt wins over Ctrl, Ctrl over Shift, as the BIOS reads them
        {"\x1b[1;7P\x1b[1;6P\x1b[21;8~", "<104> <94> <113>"},
        {"\x1b[23;2~\x1b[24;5~\x1b[23;3~", "<135> <138> <139>"},
        {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1b[1;5A\x1b[1;5B",
         "<115> <116> <119> <117> <132> <118> <141> <145>"},
        {"\x1b[2;5~\x1b[3;5~\x1b[1;3A\x1b[1;3D\x1b[6;3~", "<146> <147> <152> <155> <161>"},
        // Shift with a gray key is the plain key on the PC
        {"\x1b[1;2A\x1b[1;2F\x1b[2;2~", "<72> <79> <82>"},
        // SS3 with a modifier; keypad Enter with Alt
        {"\x1bO2S\x1bO5P\x1bO3M", "<87> <94> <166>"},
        // rxvt: ^ Ctrl, $ Shift, ESC O a-d Ctrl+arrows, ESC [ a-d Shift+arrows
        {"\x1b[11^\x1b[19$\x1b[7^\x1b[8^\x1b[5^\x1b[6^", "<94> <91> <119> <117> <132> <118>"},
        {"\x1bOd\x1bOc\x1bOa\x1bOb\x1b[a\x1b[d", "<115> <116> <141> <145> <72> <75>"},
        // Alt: ESC before a whole sequence (rxvt, xterm with metaSendsEscape)
        {"\x1b\x1b[A\x1b\x1bOP\x1b\x1b[11~", "<152> <104> <104>"},
        // Alt and a character, ESC and the character in one read
        {"\x1bx\x1bX\x1by\x1b"
         "a\x1bm\x1bq\x1bp",
         "<45> <45> <21> <30> <50> <16> <25>"},
        {"\x1b"
         "1\x1b"
         "0\x1b-\x1b=\x1b!",
         "<120> <129> <130> <131> <120>"},
        {"\x1b[\x1b]", "<26> <27>"},  // ESC [ and no sequence after it: Alt+[
        {"\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/", "<39> <40> <41> <43> <51> <52> <53>"},
        {"\x1b\t\x1b\r\x1b\x7f\x1b\x18", "<165> <28> <14> <45>"},  // Tab, Enter, BS, Ctrl+Alt+X
        {"\x1b ", " "},                                            // Alt and the space bar give a blank, as on the PC
        // Unknown sequences vanish without leaving bytes behind
        {"a\x1b[99~b\x1b[?1;2cc\x1bOzd", "a b c d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder decoder;
        EXPECT_EQ(Decode(decoder, c.bytes), c.keys);
    }
}

TEST(KeyDecoder, CharactersAndControls) {
    struct Case {
        std::string bytes;
        const char* keys;
    };
    const Case cases[] = {
        {"aZ 9~", "a Z   9 ~"},
        {"\x7f\x08", "^H ^H"},
        {"\r\n\t", "^M ^M ^I"},
        {std::string("x\0y", 3), "x y"},
        // UTF-8 into code page 437
        {"\xc3\xa9\xc3\x84\xe2\x94\x80\xe2\x95\x94", "#130 #142 #196 #201"},
        {"\xe2\x98\xba\xc2\xa3", "^A #156"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "? ?"},  // no CP437 form
        {"\xff\xc3(", "? ? ("},                   // malformed
        {"\xe0\x80\xaf", "?"},                    // overlong
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        KeyDecoder decoder;
        EXPECT_EQ(Decode(decoder, c.bytes), c.keys);
    }
}

// A terminal in a character set of one byte a character sends its own
// bytes for the letters beyond ASCII.
TEST(KeyDecoder, EightBitCharacterSetsByTheLocale) {
    EXPECT_FALSE(EightBitKeysFor("UTF-8"));
    EXPECT_FALSE(EightBitKeysFor("ANSI_X3.4-1968"));
    EXPECT_FALSE(EightBitKeysFor("EUC-JP"));  // several bytes a character: read as UTF-8
    EXPECT_FALSE(EightBitKeysFor("NO-SUCH-SET"));
    struct Case {
        const char* codeset;
        std::string bytes;
        const char* keys;
    };
    const Case cases[] = {
        {"ISO-8859-1", "\xe9\xc4\xa3\xdf\xb1 \x1b[A", "#130 #142 #156 #225 #241   <72>"},
        {"ISO-8859-1", "\x80\x9f\xa4", "? ? ?"},    // C1 controls; the currency sign has no place in 437
        {"KOI8-R", "\x90\xa0\xc1", "#176 #205 ?"},  // light shade, double line; 437 has no Cyrillic
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset + (" " + ::testing::PrintToString(c.bytes)));
        KeyDecoder decoder(25, {}, EightBitKeysFor(c.codeset));
        EXPECT_EQ(Decode(decoder, c.bytes), c.keys);
    }
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
    KeyDecoder decoder(25);
    decoder.Feed("\x1b", 100);
    EXPECT_FALSE(decoder.Next(100));
    EXPECT_FALSE(decoder.Next(124));
    EXPECT_EQ(decoder.WaitBound_ms(110), 15);
    auto key = decoder.Next(125);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "\x1b");
    EXPECT_FALSE(decoder.WaitBound_ms(125));

    // ESC ESC: one ESC at once.
    decoder.Feed("\x1b\x1b", 200);
    key = decoder.Next(200);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "\x1b");
    EXPECT_FALSE(decoder.Next(300));

    // A sequence split over two reads inside the timeout is one key.
    decoder.Feed("\x1b[", 400);
    EXPECT_FALSE(decoder.Next(410));
    decoder.Feed("1", 415);
    EXPECT_FALSE(decoder.Next(430));  // the timeout counts from the last byte
    decoder.Feed("5~", 435);
    key = decoder.Next(435);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->FunctionNumber(), 5);

    // ESC, then a letter in a read of its own: both keys, at once. In one
    // read they are Alt and the letter.
    decoder.Feed("\x1b", 500);
    EXPECT_FALSE(decoder.Next(505));
    decoder.Feed("x", 510);
    EXPECT_EQ(Describe({*decoder.Next(510), *decoder.Next(510)}), "^[ x");
    EXPECT_FALSE(decoder.Next(510));
    decoder.Feed("ab\x1b", 520);
    decoder.Feed("y", 523);
    std::vector<Key> typed;
    while (auto k = decoder.Next(523)) typed.push_back(*k);
    EXPECT_EQ(Describe(typed), "a b ^[ y");
    // Reads a moment apart, as luit passes on ESC and the letter: one key.
    decoder.Feed("\x1b", 526);
    EXPECT_FALSE(decoder.Next(526));
    decoder.Feed("y", 527);
    EXPECT_EQ(Describe({*decoder.Next(527)}), "<21>");
    EXPECT_FALSE(decoder.Next(527));
    decoder.Feed("\x1bx", 530);
    EXPECT_EQ(Describe({*decoder.Next(530)}), "<45>");
    EXPECT_FALSE(decoder.Next(530));
    // ESC [ alone: a sequence's start until the timeout, then Alt+[.
    decoder.Feed("\x1b[", 540);
    EXPECT_FALSE(decoder.Next(550));
    EXPECT_EQ(Describe({*decoder.Next(565)}), "<26>");

    // A sequence cut off: its ESC after the timeout, the rest as typed.
    decoder.Feed("\x1b[1", 600);
    EXPECT_FALSE(decoder.Next(610));
    std::vector<Key> keys;
    while (auto k = decoder.Next(700)) keys.push_back(*k);
    EXPECT_EQ(Describe(keys), "^[ [ 1");

    // UTF-8 split over reads.
    decoder.Feed("\xc3", 800);
    EXPECT_FALSE(decoder.Next(801));
    decoder.Feed("\xa9", 802);
    EXPECT_EQ(static_cast<std::uint8_t>(decoder.Next(802)->text[0]), 130);
}

TEST(KeyDecoder, ExtraSequencesComeFirst) {
    KeyDecoder decoder(25, {{"\x1b[11~", FunctionKey(10)}, {"\x1bXY", ExtendedKey(scan::kUp)}, {"k", FunctionKey(1)}});
    EXPECT_EQ(Decode(decoder, "\x1b[11~\x1bXY\x1b[12~k"), "<68> <72> <60> k");
    // A prefix of an extra sequence is held for the rest.
    decoder.Feed("\x1bX", 0);
    EXPECT_FALSE(decoder.Next(5));
    decoder.Feed("Y", 6);
    EXPECT_EQ(decoder.Next(6)->ScanCode(), scan::kUp);
}

TEST(KeyDecoder, EscapeDelayFromTheEnvironment) {
    const char* saved = std::getenv("ESCDELAY");
    std::string keep = saved ? saved : "";
    struct Case {
        const char* value;
        int delay;
    };
    for (const Case& c : {Case{nullptr, 25}, Case{"100", 100}, Case{"0", 0}, Case{"x", 25}, Case{"10ms", 25},
                          Case{"-5", 25}, Case{"99999", 25}}) {
        if (c.value)
            setenv("ESCDELAY", c.value, 1);
        else
            unsetenv("ESCDELAY");
        EXPECT_EQ(EscapeDelayFromEnvironment(), c.delay) << (c.value ? c.value : "(unset)");
    }
    if (saved)
        setenv("ESCDELAY", keep.c_str(), 1);
    else
        unsetenv("ESCDELAY");
}

}  // namespace
}  // namespace platform
