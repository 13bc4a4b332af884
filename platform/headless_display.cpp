/*
 * Plays a queue of scripted keys to its reader and keeps a copy of the screen last presented.
 * ReadKey never waits: it takes the front key or, with none left, runs the callback through which
 * a test can queue more or stop the run by throwing. Text and Attributes read the presented copy,
 * while ScreenText and ScreenAttributes read the video memory as it stands. CompareWithGolden
 * checks such a text against a stored file.
 */
#include "platform/headless_display.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dos/drives/cp437.h"
#include "platform/keys.h"

namespace platform {

namespace {

constexpr std::size_t kPageCells = kRows * kColumns;

// A final line end adds no empty line, so "a" and "a\n" split alike though they are unequal as
// texts.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

void HeadlessDisplay::Present(const VideoMemory& video, int cursor_row, int cursor_column) {
    // A cell is two bytes, so this copies 4000; later writes to the video memory do not show here
    // until the next Present.
    std::copy_n(video.Segment(), kPageCells * 2, shown_.begin());
    cursor_row_ = cursor_row;
    cursor_column_ = cursor_column;
    ++presents_;
}

std::optional<Key> HeadlessDisplay::ReadKey(int /*timeout_ms*/) {
    if (!script_.empty()) {
        Key key = std::move(script_.front());
        script_.pop_front();
        return key;
    }
    // Counted before the callback, which may leave by throwing.
    ++empty_polls_;
    if (on_empty_) on_empty_();
    // Nothing is given even if the callback queued keys; the next call takes the first of them.
    return std::nullopt;
}

void HeadlessDisplay::QueueText(std::string_view cp437) {
    for (char ch : cp437) QueueKey(CharKey(ch));
}

void HeadlessDisplay::QueueNames(std::string_view names) {
    std::istringstream in{std::string(names)};
    std::string name;
    while (in >> name) {
        std::optional<Key> key = KeyByName(name);
        // Names ahead of the unknown one are already queued by then.
        if (!key) throw std::invalid_argument("no key named \"" + name + "\"");
        QueueKey(*key);
    }
}

void HeadlessDisplay::ThrowWhenScriptEnds() {
    OnScriptEmpty([] { throw ScriptEnded(); });
}

std::string HeadlessDisplay::Text() const { return CellsText(shown_.data()); }
std::string HeadlessDisplay::Attributes() const { return CellsAttributes(shown_.data()); }

std::string CellsText(const std::uint8_t* cells) {
    std::string text;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            std::uint8_t ch = cells[(row * kColumns + column) * 2];
            // NUL is drawn as a blank. Other characters may take several bytes in UTF-8, so a byte
            // offset in a row is not its column.
            dos::AppendUtf8(text, ch == 0 ? U' ' : dos::kCp437ToUnicode[ch]);
        }
        text += '\n';
    }
    return text;
}

std::string CellsAttributes(const std::uint8_t* cells) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kRows * (kColumns * 2 + 1));
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            std::uint8_t attr = cells[(row * kColumns + column) * 2 + 1];
            // Two digits a cell, background first: 0x1E gives "1E".
            text += kHex[attr >> 4];
            text += kHex[attr & 0x0F];
        }
        text += '\n';
    }
    return text;
}

std::string ScreenText(const VideoMemory& video) { return CellsText(video.Segment()); }
std::string ScreenAttributes(const VideoMemory& video) { return CellsAttributes(video.Segment()); }

// Gives "" on a match, else a message for the test to show.
std::string CompareWithGolden(const std::string& path, const std::string& actual) {
    const char* regenerate = std::getenv("ZK_REGENERATE_GOLDENS");
    // Only the exact value "1" counts. The golden is then overwritten and the call succeeds
    // without comparing anything.
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        if (!out) return "cannot write golden " + path;
        return "";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "golden " + path + " is missing; run with ZK_REGENERATE_GOLDENS=1 to make it";
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (expected == actual) return "";

    std::vector<std::string> want = SplitLines(expected);
    std::vector<std::string> got = SplitLines(actual);
    std::ostringstream diff;
    diff << "screen differs from " << path << " (- golden, + actual):\n";
    // Runs to the longer of the two, so lines that one side lacks show as "(none)".
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string* w = i < want.size() ? &want[i] : nullptr;
        const std::string* g = i < got.size() ? &got[i] : nullptr;
        if (w && g && *w == *g) continue;
        diff << "line " << (i + 1) << ":\n";
        diff << "- " << (w ? *w : std::string("(none)")) << "\n";
        diff << "+ " << (g ? *g : std::string("(none)")) << "\n";
    }
    if (want.size() == got.size() && diff.str().find("line ") == std::string::npos)
        diff << "(the texts differ only in line ends)\n";
    diff << "regenerate with ZK_REGENERATE_GOLDENS=1 if the change is intended\n";
    return diff.str();
}

}  // namespace platform
