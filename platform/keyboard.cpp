#include "platform/keyboard.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "dos/drives/cp437.h"
#include "platform/keys.h"

namespace platform {

namespace {

constexpr char kEsc = '\x1b';
// A sequence that has not ended after this many bytes is not one.
constexpr std::size_t kLongestSequence = 32;

// ESC [ n ~ (and rxvt's ESC [ n ^ / ESC [ n $ with Control or Shift).
std::optional<Key> TildeKey(int n) {
    switch (n) {
        case 1:
        case 7: return ExtendedKey(scan::kHome);
        case 2: return ExtendedKey(scan::kIns);
        case 3: return ExtendedKey(scan::kDel);
        case 4:
        case 8: return ExtendedKey(scan::kEnd);
        case 5: return ExtendedKey(scan::kPgUp);
        case 6: return ExtendedKey(scan::kPgDn);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return FunctionKey(n - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return FunctionKey(n - 11);
        case 23: return ExtendedKey(scan::kF11);
        case 24: return ExtendedKey(scan::kF12);
        default: return std::nullopt;
    }
}

// The final letter of ESC [ ... x or ESC O ... x.
std::optional<Key> LetterKey(char final) {
    switch (final) {
        case 'A': return ExtendedKey(scan::kUp);
        case 'B': return ExtendedKey(scan::kDown);
        case 'C': return ExtendedKey(scan::kRight);
        case 'D': return ExtendedKey(scan::kLeft);
        case 'H': return ExtendedKey(scan::kHome);
        case 'F': return ExtendedKey(scan::kEnd);
        case 'P': return FunctionKey(1);
        case 'Q': return FunctionKey(2);
        case 'R': return FunctionKey(3);
        case 'S': return FunctionKey(4);
        case 'Z': return ExtendedKey(15);  // Shift+Tab
        default: return std::nullopt;
    }
}

// Modifier bits as xterm numbers them (its parameter minus one).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

// The keys of the gray block with their Ctrl and Alt scan codes; with Shift
// the PC gives the plain key (but see PgUp and PgDn below).
struct GrayKey {
    int plain, ctrl, alt;
};
constexpr GrayKey kGrayKeys[] = {
    {scan::kHome, 119, 151},  {scan::kUp, 141, 152},  {scan::kPgUp, 132, 153}, {scan::kLeft, 115, 155},
    {scan::kRight, 116, 157}, {scan::kEnd, 117, 159}, {scan::kDown, 145, 160}, {scan::kPgDn, 118, 161},
    {scan::kIns, 146, 162},   {scan::kDel, 147, 163},
};

// A plain key with modifiers, as the PC's BIOS reports it: Alt wins over
// Ctrl, Ctrl over Shift. Keys that are not plain stay as they are.
Key WithModifiers(Key key, int modifiers) {
    if (modifiers == 0) return key;
    if (!key.IsExtended()) {
        if (key.text == std::string(1, kEnter) && (modifiers & kAlt)) return ExtendedKey(166);
        return key;
    }
    const int s = key.ScanCode();
    const int block = (modifiers & kAlt) ? 3 : (modifiers & kCtrl) ? 2 : 1;  // Shift
    if (s >= scan::kF1 && s < scan::kF1 + 10) {
        static constexpr int kFirst[] = {0, 84, 94, 104};  // Shift, Ctrl, Alt + F1
        return ExtendedKey(kFirst[block] + s - scan::kF1);
    }
    if (s == scan::kF11 || s == scan::kF12) {
        static constexpr int kFirst[] = {0, 135, 137, 139};
        return ExtendedKey(kFirst[block] + s - scan::kF11);
    }
    for (const GrayKey& gray : kGrayKeys) {
        if (gray.plain != s) continue;
        if (block == 3) return ExtendedKey(gray.alt);
        if (block == 2) return ExtendedKey(gray.ctrl);
        // Shift+PgUp and Shift+PgDn: the PC's PgUp and PgDn, but kept apart
        // here for paging back through what scrolled off.
        if (modifiers == kShift && s == scan::kPgUp) return ExtendedKey(scan::kShiftPgUp);
        if (modifiers == kShift && s == scan::kPgDn) return ExtendedKey(scan::kShiftPgDn);
        return key;
    }
    return key;
}

// The modifier parameter of a sequence (xterm: 2 Shift, 3 Alt, 5 Ctrl,
// their sums plus one), as bits; 0 when there is none or it makes no sense.
int ModifierBits(int parameter) {
    return parameter >= 2 && parameter <= 16 ? (parameter - 1) & (kShift | kAlt | kCtrl) : 0;
}

// Alt with a character key as a terminal sends it, ESC and the character:
// the key's extended code (its scan code, as the keyboard rows lie), or
// nothing for a character Alt gives no key of its own.
std::optional<Key> AltCharacter(char ch) {
    static constexpr std::pair<const char*, int> kRows[] = {
        {"qwertyuiop[]", 16},  {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}, {"1234567890-=", 120},
        {"!@#$%^&*()_+", 120}, {"{}", 26},           {":\"~", 39},         {"|", 43},
        {"<>?", 51},
    };
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte == '\t') return ExtendedKey(165);
    if (byte == '\r' || byte == '\n') return ExtendedKey(28);
    if (byte == 127 || byte == 8) return ExtendedKey(14);
    if (byte == ' ') return CharKey(' ');  // Alt and the space bar: a blank, as on the PC
    if (byte >= 1 && byte <= 26) byte = static_cast<unsigned char>('a' + byte - 1);  // Ctrl+Alt
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    for (const auto& [keys, first] : kRows) {
        if (const char* at = std::strchr(keys, byte); at != nullptr && byte != 0)
            return ExtendedKey(first + static_cast<int>(at - keys));
    }
    return std::nullopt;
}

}  // namespace

KeyDecoder::KeyDecoder(int esc_timeout_ms, Sequences extra, std::optional<std::array<std::uint8_t, 128>> eight_bit)
    : esc_timeout_ms_(esc_timeout_ms), eight_bit_(eight_bit) {
    for (auto& entry : extra) {
        if (entry.first.size() >= 2 && entry.first[0] == kEsc) extra_.push_back(std::move(entry));
    }
}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
    if (bytes.empty()) return;
    // Bytes a program between the keyboard and us (luit, a slow link)
    // passes on in two writes a moment apart still came as one: no hand
    // types two keys within 2 ms.
    constexpr std::int64_t kSameBurst_ms = 1;
    if (!buffer_.empty() && now_ms - last_feed_ms_ > kSameBurst_ms) feed_starts_.push_back(consumed_ + buffer_.size());
    buffer_.append(bytes);
    last_feed_ms_ = now_ms;
}

std::optional<int> KeyDecoder::WaitBound_ms(std::int64_t now_ms) const {
    if (buffer_.empty()) return std::nullopt;
    std::int64_t left = esc_timeout_ms_ - (now_ms - last_feed_ms_);
    return left < 0 ? 0 : static_cast<int>(left);
}

KeyDecoder::Match KeyDecoder::MatchEscape(std::string_view b, bool complete, Key& key, std::size_t& length) const {
    if (b.size() == 1) return complete ? Match::kNone : Match::kNeedMore;
    if (b[1] == kEsc) {
        // ESC ESC is an ESC now; ESC before a whole sequence is Alt with
        // that key.
        if (b.size() >= 3 && (b[2] == '[' || b[2] == 'O')) {
            Match m = MatchEscape(b.substr(1), complete, key, length);
            if (m == Match::kKey) key = WithModifiers(key, kAlt);
            if (m == Match::kKey || m == Match::kDropped) ++length;
            if (m != Match::kNone) return m;
        }
        key = CharKey(kEscape);
        length = 2;
        return Match::kKey;
    }

    bool need_more = false;
    std::size_t best = 0;
    for (const auto& [sequence, sequence_key] : extra_) {
        if (b.compare(0, sequence.size(), sequence) == 0) {
            if (sequence.size() > best) {
                best = sequence.size();
                key = sequence_key;
            }
        } else if (sequence.size() > b.size() && sequence.compare(0, b.size(), b) == 0) {
            need_more = true;
        }
    }
    if (best > 0) {
        length = best;
        return Match::kKey;
    }
    if (need_more && !complete) return Match::kNeedMore;

    // Alt and a character: ESC and the character in one read. Typed one
    // after the other they are two keys. "ESC [" and "ESC O" begin
    // sequences, so they are Alt only when nothing has followed in time.
    const bool alt_character = b[1] != '[' && b[1] != 'O';
    if (alt_character || (complete && b.size() == 2)) {
        if (alt_character && FedApart(1)) return Match::kNone;
        std::optional<Key> alt = AltCharacter(b[1]);
        if (!alt) return Match::kNone;
        key = *alt;
        length = 2;
        return Match::kKey;
    }

    if (b[1] == '[') {
        if (b.size() < 3) return Match::kNeedMore;
        if (b[2] == '[') {  // Linux console F1-F5
            if (b.size() < 4) return Match::kNeedMore;
            length = 4;
            if (b[3] >= 'A' && b[3] <= 'E') {
                key = FunctionKey(b[3] - 'A' + 1);
                return Match::kKey;
            }
            return Match::kDropped;
        }
        // CSI: parameter bytes, intermediate bytes, one final byte.
        std::size_t i = 2;
        while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
        const std::string_view params(b.data() + 2, i - 2);
        // rxvt ends modified keys with '$' (Shift), which is an intermediate byte elsewhere.
        if (i < b.size() && b[i] == '$') {
            length = i + 1;
        } else {
            while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
            if (i == b.size()) return i >= kLongestSequence ? Match::kNone : Match::kNeedMore;
            if (b[i] < 0x40 || b[i] > 0x7E) {
                // Nothing of a sequence after ESC [: Alt+[ and what follows.
                if (i > 2 || FedApart(1)) return Match::kNone;
                key = *AltCharacter('[');
                length = 2;
                return Match::kKey;
            }
            length = i + 1;
        }
        const char final = b[length - 1];
        int first = -1;
        int modifier = 0;
        auto [after_first, ignored] = std::from_chars(params.data(), params.data() + params.size(), first);
        (void)ignored;
        if (after_first < params.data() + params.size() && *after_first == ';') {
            std::from_chars(after_first + 1, params.data() + params.size(), modifier);
        }
        int modifiers = ModifierBits(modifier);
        std::optional<Key> found;
        if (final == '~' || final == '^' || final == '$' || final == '@') {
            // rxvt: ^ Ctrl, $ Shift, @ both.
            if (final == '^') modifiers |= kCtrl;
            if (final == '$') modifiers |= kShift;
            if (final == '@') modifiers |= kCtrl | kShift;
            found = TildeKey(first);
        } else if (params.empty() || first == 1) {  // ESC [ 1 ; 5 A: Ctrl+Up
            found = LetterKey(final);
        }
        if (!found && params.empty() && final >= 'a' && final <= 'd') {
            found = LetterKey(static_cast<char>(final - 'a' + 'A'));  // rxvt Shift+arrow
            modifiers |= kShift;
        }
        if (!found) return Match::kDropped;
        key = WithModifiers(*found, modifiers);
        return Match::kKey;
    }
    // ESC O: SS3, with an optional modifier number before the final letter.
    std::size_t i = 2;
    while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
    if (i == b.size()) return i >= kLongestSequence ? Match::kNone : Match::kNeedMore;
    length = i + 1;
    const std::string_view digits(b.data() + 2, i - 2);
    const std::size_t last_number = digits.rfind(';');
    int modifier = 0;
    std::from_chars(digits.data() + (last_number == std::string_view::npos ? 0 : last_number + 1),
                    digits.data() + digits.size(), modifier);
    int modifiers = ModifierBits(modifier);
    std::optional<Key> found;
    if (b[i] == 'M') {  // keypad Enter in application mode
        found = CharKey(kEnter);
    } else if (b[i] >= 'a' && b[i] <= 'd') {  // rxvt Ctrl+arrow
        found = LetterKey(static_cast<char>(b[i] - 'a' + 'A'));
        modifiers |= kCtrl;
    } else {
        found = LetterKey(b[i]);
    }
    if (!found) return Match::kDropped;
    key = WithModifiers(*found, modifiers);
    return Match::kKey;
}

bool KeyDecoder::FedApart(std::size_t index) const {
    const std::uint64_t at = consumed_ + index;
    return std::find(feed_starts_.begin(), feed_starts_.end(), at) != feed_starts_.end();
}

void KeyDecoder::Consume(std::size_t length) {
    buffer_.erase(0, length);
    consumed_ += length;
    while (!feed_starts_.empty() && feed_starts_.front() <= consumed_) feed_starts_.pop_front();
}

KeyDecoder::Match KeyDecoder::MatchUtf8(Key& key, std::size_t& length) const {
    const auto lead = static_cast<std::uint8_t>(buffer_[0]);
    std::size_t size = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07;
    }
    key = CharKey('?');
    length = 1;
    if (size == 0) return Match::kKey;
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= buffer_.size()) return Match::kNeedMore;
        const auto next = static_cast<std::uint8_t>(buffer_[i]);
        if ((next & 0xC0) != 0x80) return Match::kKey;
        code = (code << 6) | (next & 0x3F);
    }
    length = size;
    const char32_t smallest = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Match::kKey;
    if (std::optional<std::uint8_t> byte = dos::UnicodeToCp437(code)) {
        key = CharKey(static_cast<char>(*byte));
    }
    return Match::kKey;
}

std::optional<Key> KeyDecoder::Next(std::int64_t now_ms) {
    const bool timed_out = now_ms - last_feed_ms_ >= esc_timeout_ms_;
    while (!buffer_.empty()) {
        const auto first = static_cast<std::uint8_t>(buffer_[0]);
        Key key;
        std::size_t length = 1;
        if (first >= 0x80 && eight_bit_) {
            Consume(1);
            return CharKey(static_cast<char>((*eight_bit_)[first - 0x80]));
        }
        if (first == 0x1B || first >= 0x80) {
            Match m = first == 0x1B ? MatchEscape(buffer_, false, key, length) : MatchUtf8(key, length);
            if (m == Match::kNeedMore) {
                if (!timed_out) return std::nullopt;
                // Nothing more is coming: what the bytes are as they stand.
                m = first == 0x1B ? MatchEscape(buffer_, true, key, length) : Match::kNone;
                if (m == Match::kNeedMore) m = Match::kNone;
            }
            if (m == Match::kNone) {  // not a sequence: its first byte stands alone
                key = CharKey(first == 0x1B ? kEscape : '?');
                length = 1;
            }
            Consume(length);
            if (m == Match::kDropped) continue;
            return key;
        }
        Consume(1);
        if (first == 0) continue;
        if (first == 127 || first == 8) return CharKey(kBackspace);
        if (first == '\r' || first == '\n') return CharKey(kEnter);
        return CharKey(static_cast<char>(first));
    }
    return std::nullopt;
}

int EscapeDelayFromEnvironment() {
    const char* value = std::getenv("ESCDELAY");
    if (value == nullptr) return 25;
    int delay = -1;
    const char* end = value + std::strlen(value);
    auto [ptr, error] = std::from_chars(value, end, delay);
    if (error != std::errc() || ptr != end || delay < 0 || delay > 1000) return 25;
    return delay;
}

}  // namespace platform
