#include "platform/keyboard.h"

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
        case 1: case 7: return ExtendedKey(scan::kHome);
        case 2: return ExtendedKey(scan::kIns);
        case 3: return ExtendedKey(scan::kDel);
        case 4: case 8: return ExtendedKey(scan::kEnd);
        case 5: return ExtendedKey(scan::kPgUp);
        case 6: return ExtendedKey(scan::kPgDn);
        case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
        case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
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

}  // namespace

KeyDecoder::KeyDecoder(int esc_timeout_ms, Sequences extra)
    : esc_timeout_ms_(esc_timeout_ms) {
    for (auto& entry : extra) {
        if (entry.first.size() >= 2 && entry.first[0] == kEsc) extra_.push_back(std::move(entry));
    }
}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
    if (bytes.empty()) return;
    buffer_.append(bytes);
    last_feed_ms_ = now_ms;
}

std::optional<int> KeyDecoder::WaitBound_ms(std::int64_t now_ms) const {
    if (buffer_.empty()) return std::nullopt;
    std::int64_t left = esc_timeout_ms_ - (now_ms - last_feed_ms_);
    return left < 0 ? 0 : static_cast<int>(left);
}

KeyDecoder::Match KeyDecoder::MatchEscape(Key& key, std::size_t& length) const {
    const std::string& b = buffer_;
    if (b.size() == 1) return Match::kNeedMore;
    if (b[1] == kEsc) {
        // ESC ESC is an ESC now; ESC before a whole sequence is Alt with
        // that key, which DOS would not tell apart: the key itself.
        if (b.size() >= 3 && (b[2] == '[' || b[2] == 'O')) {
            KeyDecoder inner(esc_timeout_ms_);
            inner.buffer_ = b.substr(1);
            inner.extra_ = extra_;
            Match m = inner.MatchEscape(key, length);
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
            if (b[i] < 0x40 || b[i] > 0x7E) return Match::kNone;
            length = i + 1;
        }
        const char final = b[length - 1];
        int first = -1;
        std::from_chars(params.data(), params.data() + params.size(), first);
        std::optional<Key> found;
        // Shift+PgUp and Shift+PgDn: xterm's ESC [ 5 ; 2 ~, rxvt's ESC [ 5 $.
        const bool shifted = (final == '~' && params.ends_with(";2")) || final == '$';
        if ((first == 5 || first == 6) && shifted) {
            found = ExtendedKey(first == 5 ? scan::kShiftPgUp : scan::kShiftPgDn);
        } else if (final == '~' || final == '^' || final == '$' || final == '@') {
            found = TildeKey(first);
        } else if (params.empty() || first == 1) {  // ESC [ 1 ; 5 A: modifiers dropped
            found = LetterKey(final);
        }
        if (!found) return Match::kDropped;
        key = *found;
        return Match::kKey;
    }
    if (b[1] == 'O') {
        std::size_t i = 2;
        while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
        if (i == b.size()) return i >= kLongestSequence ? Match::kNone : Match::kNeedMore;
        length = i + 1;
        if (b[i] == 'M') {  // keypad Enter in application mode
            key = CharKey(kEnter);
            return Match::kKey;
        }
        std::optional<Key> found = LetterKey(b[i]);
        if (!found) return Match::kDropped;
        key = *found;
        return Match::kKey;
    }
    return need_more ? Match::kNeedMore : Match::kNone;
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
        if (first == 0x1B || first >= 0x80) {
            Match m = first == 0x1B ? MatchEscape(key, length) : MatchUtf8(key, length);
            if (m == Match::kNeedMore) {
                if (!timed_out) return std::nullopt;
                m = Match::kNone;
            }
            if (m == Match::kNone) {  // not a sequence: its first byte stands alone
                key = CharKey(first == 0x1B ? kEscape : '?');
                length = 1;
            }
            buffer_.erase(0, length);
            if (m == Match::kDropped) continue;
            return key;
        }
        buffer_.erase(0, 1);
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
