/*
 * Turns typed text into structs in two passes. ParsePipeline cuts a line at unquoted '|', '<' and
 * '>' but leaves the quotes in a stage's text, so that ParseCommand can later split that text with
 * SplitWords, which drops them. ParseCommand gives two readings of the same text: word and rest,
 * for internal commands, and program with its arguments. Bad pipelines are reported through a
 * flag, and a quote left open runs to the end of the text.
 */
#include "dos/command/syntax.h"

#include <cctype>

namespace command {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and lives no longer than that text. CR and LF are
// dropped from the end only.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which bytes above 127 are where char is signed,
    // hence the cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

namespace {

bool EndsRedirectName(char c) { return IsBlank(c) || c == '<' || c == '>' || c == '|'; }

// Reads the file name after '<', '>' or '>>' starting at `pos`: blanks, then
// a quoted name or one up to a blank or another operator.
std::string ReadRedirectName(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    std::string name;
    bool quoted = false;
    while (pos < line.size()) {
        char c = line[pos];
        // Quotes may open and close in mid-name: My" "List gives "My List".
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && EndsRedirectName(c)) {
            // `pos` stays on the ending character, so ParsePipeline handles that blank or operator
            // next.
            break;
        } else {
            name += c;
        }
        ++pos;
    }
    return name;
}

}  // namespace

Pipeline ParsePipeline(std::string_view line) {
    Pipeline result;
    // Without this return, finish_stage would flag the blank line's empty stage as an error.
    if (Trim(line).empty()) return result;

    Stage stage;
    bool quoted = false;
    bool had_redirection = false;
    // A stage with nothing but a redirection passes here, as in "> made.txt". The resets matter
    // because `stage` has just been moved from.
    auto finish_stage = [&] {
        stage.text = std::string(Trim(stage.text));
        if (stage.text.empty() && !had_redirection) result.syntax_error = true;
        result.stages.push_back(std::move(stage));
        stage = Stage{};
        had_redirection = false;
    };

    std::size_t pos = 0;
    while (pos < line.size()) {
        char c = line[pos];
        if (c == '"') {
            quoted = !quoted;
            stage.text += c;
            ++pos;
        } else if (quoted) {
            stage.text += c;
            ++pos;
        } else if (c == '|') {
            finish_stage();
            ++pos;
        } else if (c == '>' || c == '<') {
            // Both characters of ">>" are taken at once; a second '>' left behind would end the
            // name before it began. That is what happens to "<<", which becomes a syntax error.
            bool append = c == '>' && pos + 1 < line.size() && line[pos + 1] == '>';
            pos += append ? 2 : 1;
            std::string name = ReadRedirectName(line, pos);
            if (name.empty()) result.syntax_error = true;
            if (c == '<') {
                stage.input = std::move(name);
            } else {
                // A repeated redirection replaces the earlier one: "a >x >>y" keeps only y, with
                // append set.
                stage.output = std::move(name);
                stage.append = append;
            }
            had_redirection = true;
            // Keep the words on either side apart: "echo a>x b" is "echo a b".
            stage.text += ' ';
        } else {
            stage.text += c;
            ++pos;
        }
    }
    // No '|' ends the last stage, so it is closed here; after a trailing '|' it is empty and
    // flagged.
    finish_stage();
    // Between pipes a redirection alone is not enough: "> x | sort" is an error though "> x" is
    // not.
    if (result.stages.size() > 1) {
        for (const Stage& s : result.stages) {
            if (s.text.empty()) result.syntax_error = true;
        }
    }
    return result;
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size()) break;
        std::string word;
        bool quoted = false;
        while (pos < text.size() && (quoted || !IsBlank(text[pos]))) {
            if (text[pos] == '"') {
                quoted = !quoted;
            } else {
                word += text[pos];
            }
            ++pos;
        }
        // Pushed even when empty: a word of two quotes enters the loop above but adds no
        // characters.
        words.push_back(std::move(word));
    }
    return words;
}

CommandLine ParseCommand(std::string_view stage_text) {
    CommandLine result;
    std::string_view text = Trim(stage_text);
    std::size_t end = 0;
    while (end < text.size()) {
        char c = text[end];
        // A leading quote or slash ends the word at once, leaving `word` empty and the whole text
        // in `rest`.
        if (IsBlank(c) || c == '/' || c == '\\' || c == '.' || c == '"') break;
        ++end;
    }
    result.word = std::string(text.substr(0, end));
    result.rest = std::string(text.substr(end));
    std::vector<std::string> words = SplitWords(text);
    if (!words.empty()) {
        result.program = std::move(words.front());
        result.program_args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    }
    return result;
}

bool IsDriveWord(std::string_view word) {
    return word.size() == 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':';
}

// Letters are appended as they are read, so a false result can leave some behind: "/w/" has
// already added 'W' when its second slash fails.
bool SplitSwitches(std::string_view word, std::vector<char>& switches) {
    if (word.size() < 2 || word[0] != '/') return false;
    std::size_t pos = 0;
    while (pos < word.size()) {
        if (word[pos] != '/') return false;
        ++pos;
        std::size_t start = pos;
        while (pos < word.size() && word[pos] != '/') ++pos;
        if (pos - start != 1) return false;
        switches.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(word[start]))));
    }
    return true;
}

}  // namespace command
