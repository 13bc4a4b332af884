/*
 * Checks the key decoder, the editor and the line rendering without a terminal. The decoder runs
 * on a table of byte strings, while the editor tests write their keys as short scripts that Type
 * turns into Apply calls. Each editor works on a history vector owned by the test, which can
 * therefore be inspected directly afterwards. The rendering tests compare the exact bytes, escape
 * sequences included.
 */
#include <gtest/gtest.h>

#include "dos/command/line_editor.h"

namespace command {
namespace {

// One input and the result expected for it. With complete false the kind and consumed values are
// not compared.
struct DecodeCase {
    const char* name;
    std::string bytes;
    bool more_may_follow;
    bool complete;
    KeyKind kind;
    std::size_t consumed;
};

TEST(DecodeKey, KeysAsXtermSendsThem) {
    // The rows with more_may_follow false repeat an input that waits when it is true: a lone ESC
    // or half a character. The cursor report has a final R like F3, but in CSI form it must be
    // ignored in all its eight bytes.
    const DecodeCase cases[] = {
        {"letter", "a", true, true, KeyKind::Char, 1},
        {"two-byte utf-8", "\xc3\xa9", true, true, KeyKind::Char, 2},
        {"utf-8 cut off, more coming", "\xc3", true, false, KeyKind::Ignore, 0},
        {"utf-8 cut off for good", "\xc3", false, true, KeyKind::Ignore, 1},
        {"left", "\x1b[D", true, true, KeyKind::Left, 3},
        {"right", "\x1b[C", true, true, KeyKind::Right, 3},
        {"up", "\x1b[A", true, true, KeyKind::Up, 3},
        {"down", "\x1b[B", true, true, KeyKind::Down, 3},
        {"home CSI", "\x1b[H", true, true, KeyKind::Home, 3},
        {"end CSI", "\x1b[F", true, true, KeyKind::End, 3},
        {"home SS3", "\x1bOH", true, true, KeyKind::Home, 3},
        {"end SS3", "\x1bOF", true, true, KeyKind::End, 3},
        {"home tilde", "\x1b[1~", true, true, KeyKind::Home, 4},
        {"end tilde", "\x1b[4~", true, true, KeyKind::End, 4},
        {"delete", "\x1b[3~", true, true, KeyKind::Delete, 4},
        {"ctrl-right", "\x1b[1;5C", true, true, KeyKind::Right, 6},
        {"F5 is ignored whole", "\x1b[15~", true, true, KeyKind::Ignore, 5},
        {"F3 SS3", "\x1bOR", true, true, KeyKind::RepeatLast, 3},
        {"F3 tilde", "\x1b[13~", true, true, KeyKind::RepeatLast, 5},
        {"cursor report is no F3", "\x1b[12;40R", true, true, KeyKind::Ignore, 8},
        {"sequence then letter", "\x1b[Dx", true, true, KeyKind::Left, 3},
        {"lone ESC waits", "\x1b", true, false, KeyKind::Ignore, 0},
        {"lone ESC after the delay", "\x1b", false, true, KeyKind::Escape, 1},
        {"half sequence waits", "\x1b[1", true, false, KeyKind::Ignore, 0},
        {"ESC ESC", "\x1b\x1b", true, true, KeyKind::Escape, 2},
        {"backspace DEL", "\x7f", true, true, KeyKind::Backspace, 1},
        {"backspace BS", "\x08", true, true, KeyKind::Backspace, 1},
        {"enter CR", "\r", true, true, KeyKind::Enter, 1},
        {"enter CR LF", "\r\n", true, true, KeyKind::Enter, 2},
        {"enter LF", "\n", true, true, KeyKind::Enter, 1},
        {"ctrl-c", "\x03", true, true, KeyKind::Interrupt, 1},
        {"ctrl-d", "\x04", true, true, KeyKind::EndOfInput, 1},
        {"tab ignored", "\t", true, true, KeyKind::Ignore, 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = DecodeKey(c.bytes, c.more_may_follow);
        EXPECT_EQ(decoded.complete, c.complete);
        // An incomplete result carries no key to compare.
        if (!c.complete) continue;
        EXPECT_EQ(decoded.key.kind, c.kind);
        EXPECT_EQ(decoded.consumed, c.consumed);
    }
    // The table checks only kind and length, so the decoded character is checked here.
    EXPECT_EQ(DecodeKey("\xc3\xa9", true).key.ch, U'\u00e9');
}

// Feeds keys written as a small script: letters are typed, <L> <R> <H> <E>
// <B> <D> <U> <N> <X> <3> are Left, Right, Home, End, Backspace, Delete, Up,
// Down, ESC and F3.
LineEditor::Outcome Type(LineEditor& editor, std::string_view script) {
    // The result is that of the last key alone; an empty script applies nothing and gives Editing.
    LineEditor::Outcome outcome = LineEditor::Outcome::Editing;
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Each char becomes one key, so scripts hold ASCII only. A bracketed key keeps '<' in ch,
        // which Apply reads only for Char.
        Key key{KeyKind::Char, static_cast<char32_t>(script[i])};
        // The bound keeps the look at the closing '>' inside the script; a '<' without it is typed
        // as a letter.
        if (script[i] == '<' && i + 2 < script.size() && script[i + 2] == '>') {
            switch (script[i + 1]) {
                case 'L': key.kind = KeyKind::Left; break;
                case 'R': key.kind = KeyKind::Right; break;
                case 'H': key.kind = KeyKind::Home; break;
                case 'E': key.kind = KeyKind::End; break;
                case 'B': key.kind = KeyKind::Backspace; break;
                case 'D': key.kind = KeyKind::Delete; break;
                case 'U': key.kind = KeyKind::Up; break;
                case 'N': key.kind = KeyKind::Down; break;
                case 'X': key.kind = KeyKind::Escape; break;
                case '3': key.kind = KeyKind::RepeatLast; break;
            }
            // Together with the loop's own step this passes all three characters of the mark.
            i += 2;
        }
        outcome = editor.Apply(key);
    }
    return outcome;
}

TEST(LineEditor, EditsAtTheCursor) {
    struct Case {
        const char* script;
        const char* text;
        std::size_t cursor;
    };
    // In the first row Home and Right put the cursor at 1, so C goes between E and H and the
    // cursor ends at 2. Keys that would leave the text at either end do nothing, as the empty line
    // shows.
    const Case cases[] = {
        {"EHO hi<H><R>C", "ECHO hi", 2}, {"dir<B><B>x", "dx", 2},   {"<B><D><L><R>", "", 0}, {"abc<H><D>", "bc", 0},
        {"abc<L><L><B>", "bc", 0},       {"abc<H><E>d", "abcd", 4}, {"abc<X>x", "x", 1},     {"abc<R><R><L>", "abc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::u32string> history;
        LineEditor editor(history);
        EXPECT_EQ(Type(editor, c.script), LineEditor::Outcome::Editing);
        EXPECT_EQ(editor.Utf8Text(), c.text);
        EXPECT_EQ(editor.cursor(), c.cursor);
    }
}

TEST(LineEditor, F3RepeatsTheRestOfTheLastLine) {
    struct Case {
        const char* script;
        const char* text;
    };
    const Case cases[] = {
        {"<3>", "pkunzip -v FOO.ZIP"},
        // What is typed stands in for the same places of the last line.
        {"PKU<3>", "PKUnzip -v FOO.ZIP"},
        {"<3><B><B><B>LZH", "pkunzip -v FOO.LZH"},
        {"pkunzip -v FOO.ZIP and more<3>", "pkunzip -v FOO.ZIP and more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Two entries, so the cases also show that F3 copies from the newest one.
        std::vector<std::u32string> history{U"dir", U"pkunzip -v FOO.ZIP"};
        LineEditor editor(history);
        Type(editor, c.script);
        EXPECT_EQ(editor.Utf8Text(), c.text);
        // F3 leaves the cursor at the end even when it had nothing to add.
        EXPECT_EQ(editor.cursor(), editor.text().size());
    }
    // With no history F3 must leave the typed text alone.
    std::vector<std::u32string> none;
    LineEditor empty(none);
    Type(empty, "ab<3>");
    EXPECT_EQ(empty.Utf8Text(), "ab");
}

TEST(LineEditor, HistoryRecallsAndKeepsTheDraft) {
    std::vector<std::u32string> history;
    LineEditor editor(history);
    // The second "two" equals the newest entry and the last line is empty, so neither is stored,
    // yet Enter still reports Done for both.
    for (const char* line : {"one", "two", "two", ""}) {
        editor.Reset();
        Type(editor, line);
        EXPECT_EQ(editor.Apply(Key{KeyKind::Enter}), LineEditor::Outcome::Done);
    }
    // Repeated and empty lines are not kept twice.
    ASSERT_EQ(history.size(), 2u);

    // Puts the index at 2, the size of the history, which marks the line being typed.
    editor.Reset();
    Type(editor, "dra");
    Type(editor, "<U>");
    EXPECT_EQ(editor.Utf8Text(), "two");
    // The first Up here reaches the oldest entry and the second has nowhere to go.
    Type(editor, "<U><U>");
    EXPECT_EQ(editor.Utf8Text(), "one");
    Type(editor, "<N>");
    EXPECT_EQ(editor.Utf8Text(), "two");
    // Moving past the newest entry brings back the draft saved by the first Up.
    Type(editor, "<N>");
    EXPECT_EQ(editor.Utf8Text(), "dra");
    EXPECT_EQ(editor.cursor(), 3u);
    // Down on the typed line itself changes nothing.
    Type(editor, "<N>");
    EXPECT_EQ(editor.Utf8Text(), "dra");

    // An edited recall is a new line; the history entry stays as it was.
    Type(editor, "<U>!");
    EXPECT_EQ(editor.Apply(Key{KeyKind::Enter}), LineEditor::Outcome::Done);
    ASSERT_EQ(history.size(), 3u);
    // Recall copies the entry into the line, so the added '!' does not reach the history.
    EXPECT_EQ(history[1], U"two");
    EXPECT_EQ(history[2], U"two!");
}

TEST(LineEditor, InterruptAndEndOfInput) {
    std::vector<std::u32string> history;
    LineEditor editor(history);
    EXPECT_EQ(editor.Apply(Key{KeyKind::EndOfInput}), LineEditor::Outcome::EndOfInput);
    // Makes the line non-empty, which turns Ctrl-D from an ending into a key without effect.
    Type(editor, "x");
    // Ctrl-D only ends an empty line.
    EXPECT_EQ(editor.Apply(Key{KeyKind::EndOfInput}), LineEditor::Outcome::Editing);
    EXPECT_EQ(editor.Apply(Key{KeyKind::Interrupt}), LineEditor::Outcome::Cancelled);
}

TEST(RenderLine, RedrawsInPlaceAndScrollsSideways) {
    // The cursor column is the prompt's 4 cells plus 3 letters, hence 7.
    EXPECT_EQ(RenderLine("C:\\>", U"dir", 3, 80),
              "\r"
              "C:\\>dir\x1b[K\r\x1b[7C");
    EXPECT_EQ(RenderLine("C:\\>", U"dir", 0, 80),
              "\r"
              "C:\\>dir\x1b[K\r\x1b[4C");
    // At column 0 no move to the right is sent at all.
    EXPECT_EQ(RenderLine("", U"", 0, 80), "\r\x1b[K\r");
    // 20 columns, prompt of 4: 15 cells of text fit left of the last column.
    std::u32string text = U"abcdefghijklmnopqrstuvwxyz";
    // The cursor behind z needs a cell of its own, so 14 letters are shown from index 12 on, and
    // the column is 4 + 14 = 18.
    EXPECT_EQ(RenderLine("C:\\>", text, 26, 20),
              "\r"
              "C:\\>mnopqrstuvwxyz\x1b[K\r\x1b[18C");
    // With the cursor at the start nothing is scrolled, and all 15 cells hold letters.
    EXPECT_EQ(RenderLine("C:\\>", text, 0, 20),
              "\r"
              "C:\\>abcdefghijklmno\x1b[K\r\x1b[4C");
}

}  // namespace
}  // namespace command
