/*
 * Turns a key's written name, in any letter case, into a Key. KeyByName tries the extended keys
 * first, then the control characters, then F1 to F10, and gives nullopt for other text, the empty
 * name included.
 */
#include "platform/keys.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace platform {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char above 7Fh
        // may be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<Key> KeyByName(std::string_view name) {
    static const std::array<std::pair<std::string_view, int>, 10> kExtended{{
        {"Up", scan::kUp},
        {"Down", scan::kDown},
        {"Left", scan::kLeft},
        {"Right", scan::kRight},
        {"Home", scan::kHome},
        {"End", scan::kEnd},
        {"PgUp", scan::kPgUp},
        {"PgDn", scan::kPgDn},
        {"Ins", scan::kIns},
        {"Del", scan::kDel},
    }};
    static const std::array<std::pair<std::string_view, char>, 5> kControl{{
        {"Enter", kEnter},
        {"Esc", kEscape},
        {"Tab", kTab},
        {"Backspace", kBackspace},
        {"Space", ' '},
    }};
    for (const auto& [key_name, scan_code] : kExtended) {
        if (SameIgnoringCase(name, key_name)) return ExtendedKey(scan_code);
    }
    for (const auto& [key_name, ch] : kControl) {
        if (SameIgnoringCase(name, key_name)) return CharKey(ch);
    }
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        std::string digits(name.substr(1));
        // Digits must match exactly, so "F0", "F01" and "F11" all end in nullopt.
        if (digits == "10") return FunctionKey(10);
        // "F5" gives '5' - '0' = 5, which FunctionKey turns into scan code 59 + 5 - 1 = 63.
        if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '9') return FunctionKey(digits[0] - '0');
    }
    return std::nullopt;
}

}  // namespace platform
