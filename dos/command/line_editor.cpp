/*
 * Turns terminal bytes into keys, applies the keys to one line of text and builds the bytes that
 * redraw it. DecodeKey takes one key off the front of the buffer and reports how many bytes it
 * used, or an incomplete result when it must wait. LineEditor changes its text, cursor and place
 * in a history it holds by reference, so Reset must come before each new line. Text is kept as
 * code points, which makes one cursor step one character; the UTF-8 functions convert at the
 * edges.
 */
#include "dos/command/line_editor.h"

#include <algorithm>

#include "dos/drives/cp437.h"

namespace command {

namespace {

constexpr char kEsc = 0x1b;

Decoded Make(KeyKind kind, std::size_t consumed, char32_t ch = 0) { return Decoded{true, Key{kind, ch}, consumed}; }

KeyKind FinalKey(char final_byte) {
    switch (final_byte) {
        case 'A': return KeyKind::Up;
        case 'B': return KeyKind::Down;
        case 'C': return KeyKind::Right;
        case 'D': return KeyKind::Left;
        case 'H': return KeyKind::Home;
        case 'F': return KeyKind::End;
        default: return KeyKind::Ignore;
    }
}

// The number picks the key; -1, for a sequence without parameters, falls to Ignore.
KeyKind TildeKey(int number) {
    switch (number) {
        case 1:
        case 7: return KeyKind::Home;
        case 4:
        case 8: return KeyKind::End;
        case 3: return KeyKind::Delete;
        case 13: return KeyKind::RepeatLast;  // F3 of rxvt and PuTTY
        default: return KeyKind::Ignore;
    }
}

// ESC [ params final: cursor keys "ESC [ C", with modifiers "ESC [ 1 ; 5 C",
// editing keys "ESC [ 3 ~".
Decoded DecodeCsi(std::string_view bytes, bool more_may_follow) {
    // Starts past ESC and '['. first_number stays -1 until a digit or ';' is seen.
    std::size_t pos = 2;
    int first_number = -1;
    while (pos < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[pos]);
        if (c >= '0' && c <= '9') {
            if (first_number < 0) first_number = 0;
            // Stops growing at 1000 or more, so a long run of digits ends at 9999 at most and
            // cannot overflow the int.
            if (first_number < 1000) first_number = first_number * 10 + (c - '0');
        } else if (c == ';') {
            if (first_number < 0) first_number = 0;
            // Later parameters are modifiers; the key is the first and the final.
            std::size_t next = pos + 1;
            while (next < bytes.size() && ((bytes[next] >= '0' && bytes[next] <= '9') || bytes[next] == ';')) ++next;
            // Lands on the byte after the parameters without the ++pos below, so that the final
            // byte is examined next. In ESC [ 1 ; 5 C this is index 5, and six bytes are consumed.
            pos = next;
            continue;
        } else if (c >= 0x40 && c <= 0x7e) {
            KeyKind kind = c == '~' ? TildeKey(first_number) : FinalKey(static_cast<char>(c));
            return Make(kind, pos + 1);
        } else if (c < 0x20 || c > 0x7e) {
            // Not a sequence after all: drop the ESC [ and go on.
            return Make(KeyKind::Ignore, pos);
        }
        ++pos;
    }
    if (more_may_follow) return Decoded{};
    return Make(KeyKind::Ignore, bytes.size());
}

// Length of a sequence by its lead byte: 0xc3 gives 2. Continuation bytes and 0xf8 upwards give 0,
// meaning no character starts here.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 0;
}

}  // namespace

// An incomplete result consumes nothing; the same bytes must be passed again with more behind
// them, or with more_may_follow false.
Decoded DecodeKey(std::string_view bytes, bool more_may_follow) {
    if (bytes.empty()) return Decoded{};
    unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (c == kEsc) {
        if (bytes.size() == 1) {
            if (more_may_follow) return Decoded{};
            return Make(KeyKind::Escape, 1);
        }
        if (bytes[1] == '[') return DecodeCsi(bytes, more_may_follow);
        if (bytes[1] == 'O') {
            if (bytes.size() == 2) {
                if (more_may_follow) return Decoded{};
                return Make(KeyKind::Ignore, 2);
            }
            // ESC O R is F3 (xterm, VTE, tmux). Only here: in CSI form a
            // final 'R' is also a cursor position report.
            return Make(bytes[2] == 'R' ? KeyKind::RepeatLast : FinalKey(bytes[2]), 3);
        }
        if (bytes[1] == kEsc) return Make(KeyKind::Escape, 2);
        // Only the ESC is taken, so the byte after it is decoded as a key of its own on the next
        // call.
        return Make(KeyKind::Escape, 1);
    }
    switch (c) {
        // CR and LF are taken together, or the LF would count as a second Enter.
        case '\r': return Make(KeyKind::Enter, bytes.size() > 1 && bytes[1] == '\n' ? 2 : 1);
        case '\n': return Make(KeyKind::Enter, 1);
        case 0x7f:
        case 0x08: return Make(KeyKind::Backspace, 1);
        case 0x03: return Make(KeyKind::Interrupt, 1);
        case 0x04: return Make(KeyKind::EndOfInput, 1);
        default: break;
    }
    if (c < 0x20) return Make(KeyKind::Ignore, 1);
    std::size_t length = Utf8Length(c);
    if (length == 0) return Make(KeyKind::Ignore, 1);
    if (bytes.size() < length) {
        if (more_may_follow) return Decoded{};
        return Make(KeyKind::Ignore, bytes.size());
    }
    std::u32string decoded = Utf8ToU32(bytes.substr(0, length));
    // A bad continuation byte makes more than one character: 0xc3 followed by 'A' gives U+FFFD and
    // 'A'. Only the lead byte is dropped then, and the 'A' is still read as a key.
    if (decoded.size() != 1) return Make(KeyKind::Ignore, 1);
    return Make(KeyKind::Char, length, decoded[0]);
}

// The index must be set anew because Enter may have lengthened the history, and only an index
// equal to its size stands for the line being typed.
void LineEditor::Reset() {
    text_.clear();
    draft_.clear();
    cursor_ = 0;
    history_index_ = history_.size();
}

// Expects index to be at most history_.size(). Changes made to a recalled line are lost on moving
// away from it; only the typed line has a draft.
void LineEditor::Recall(std::size_t index) {
    // Must run before history_index_ changes, since the old index tells whether text_ is the typed
    // line.
    if (history_index_ == history_.size()) draft_ = text_;
    history_index_ = index;
    text_ = index == history_.size() ? draft_ : history_[index];
    cursor_ = text_.size();
}

// Keeps cursor_ between 0 and text_.size(). The text stays in place after Done or Cancelled, so
// the caller can still read it before Reset.
LineEditor::Outcome LineEditor::Apply(const Key& key) {
    switch (key.kind) {
        case KeyKind::Char:
            text_.insert(cursor_, 1, key.ch);
            ++cursor_;
            break;
        case KeyKind::Backspace:
            if (cursor_ > 0) text_.erase(--cursor_, 1);
            break;
        case KeyKind::Delete:
            if (cursor_ < text_.size()) text_.erase(cursor_, 1);
            break;
        case KeyKind::Left:
            if (cursor_ > 0) --cursor_;
            break;
        case KeyKind::Right:
            if (cursor_ < text_.size()) ++cursor_;
            break;
        case KeyKind::Home: cursor_ = 0; break;
        case KeyKind::End: cursor_ = text_.size(); break;
        case KeyKind::Up:
            if (history_index_ > 0) Recall(history_index_ - 1);
            break;
        case KeyKind::Down:
            if (history_index_ < history_.size()) Recall(history_index_ + 1);
            break;
        case KeyKind::Escape:
            text_.clear();
            cursor_ = 0;
            break;
        case KeyKind::Enter:
            // Compares with the newest entry only: dir, cls, dir keeps all three.
            if (!text_.empty() && (history_.empty() || history_.back() != text_)) history_.push_back(text_);
            return Outcome::Done;
        case KeyKind::Interrupt: return Outcome::Cancelled;
        case KeyKind::EndOfInput:
            if (text_.empty()) return Outcome::EndOfInput;
            break;
        case KeyKind::RepeatLast:
            // What the last line has beyond the length of this one.
            if (!history_.empty() && history_.back().size() > text_.size()) {
                // Counts from the length of the line, not from the cursor, and appends at the end
                // wherever the cursor stands.
                text_ += history_.back().substr(text_.size());
            }
            cursor_ = text_.size();
            break;
        case KeyKind::Ignore: break;
    }
    return Outcome::Editing;
}

std::string LineEditor::Utf8Text() const { return U32ToUtf8(text_); }

// Counts one cell for each code point. The cursor must not lie beyond the end of text.
std::string RenderLine(std::string_view prompt, const std::u32string& text, std::size_t cursor, int width) {
    std::size_t prompt_cells = Utf8ToU32(prompt).size();
    // One column less than the width stays usable; a width of 0 or less is taken as 80.
    std::size_t usable = width > 0 ? static_cast<std::size_t>(width) - 1 : 79;
    // A prompt that fills the line still leaves one cell for text.
    std::size_t room = usable > prompt_cells + 1 ? usable - prompt_cells : 1;
    // Scrolls just far enough to put the cursor in the last usable cell: with room 15 and cursor
    // 26 the text starts at 12.
    std::size_t start = cursor >= room ? cursor - room + 1 : 0;
    std::u32string shown = text.substr(start, room);

    std::string out = "\r";
    out += prompt;
    out += U32ToUtf8(shown);
    // Erases what a longer line left behind, then returns to column 0 for the move below.
    out += "\x1b[K\r";
    std::size_t column = prompt_cells + (cursor - start);
    // Terminals take a count of 0 as 1, so no move is sent for column 0.
    if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
    return out;
}

// Never fails: a byte that starts no whole, well-formed sequence becomes U+FFFD and reading
// resumes at the next byte.
std::u32string Utf8ToU32(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = Utf8Length(lead);
        if (length == 0 || pos + length > text.size()) {
            out += U'\uFFFD';
            ++pos;
            continue;
        }
        // The shift leaves the payload bits of the lead: for length 2 the mask is 0x1f, so 0xc3
        // 0xa9 gives 3, then 3 * 64 + 0x29 = 0xe9.
        char32_t code = length == 1 ? lead : lead & (0x7f >> length);
        bool valid = true;
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char next = static_cast<unsigned char>(text[pos + i]);
            if ((next & 0xc0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3f);
        }
        if (!valid) {
            out += U'\uFFFD';
            ++pos;
            continue;
        }
        out += code;
        pos += length;
    }
    return out;
}

std::string U32ToUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) dos::AppendUtf8(out, c);
    return out;
}

}  // namespace command
