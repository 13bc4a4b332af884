/*
 * Table-driven tests for the command line parser and for the file name patterns of name_match.h.
 * The parser tables hold the input next to the expected fields, and a loop runs the function on
 * one row after another. SCOPED_TRACE puts the row's input into a failure message, since the line
 * number alone would not tell which row failed. A new case usually needs only a new row.
 */
#include <gtest/gtest.h>

#include "dos/command/name_match.h"
#include "dos/command/syntax.h"

namespace command {
namespace {

// The braces of an expected stage follow the order of Stage: text, input, output, append.
struct PipelineCase {
    const char* line;
    std::vector<Stage> stages;
    bool syntax_error;
};

// Rows with a syntax error list their stages too, because the parser still fills them in: "dir >"
// yields the stage "dir" with an empty output name. In "echo a>x b" the text keeps two blanks
// before b, one put in place of the redirection and one that was typed.
TEST(ParsePipeline, SplitsStagesAndRedirections) {
    const PipelineCase cases[] = {
        {"", {}, false},
        {"   ", {}, false},
        {"dir C:\\ZELKOR > Source.dat", {{"dir C:\\ZELKOR", "", "Source.dat", false}}, false},
        {"dir C:\\DATA\\*.ZIP > convert.$$$", {{"dir C:\\DATA\\*.ZIP", "", "convert.$$$", false}}, false},
        {"pkunzip  C:\\DATA\\FOO.ZIP C:\\convert\\",
         {{"pkunzip  C:\\DATA\\FOO.ZIP C:\\convert\\", "", "", false}},
         false},
        {"echo hi>>log.txt", {{"echo hi", "", "log.txt", true}}, false},
        {"sort<in.txt>out.txt", {{"sort", "in.txt", "out.txt", false}}, false},
        {"echo a>x b", {{"echo a  b", "", "x", false}}, false},
        {"type x | sort | more", {{"type x", "", "", false}, {"sort", "", "", false}, {"more", "", "", false}}, false},
        {"echo \"a > b | c\"", {{"echo \"a > b | c\"", "", "", false}}, false},
        {"dir > \"My List.txt\"", {{"dir", "", "My List.txt", false}}, false},
        {"dir >", {{"dir", "", "", false}}, true},
        {"dir | ", {{"dir", "", "", false}, {"", "", "", false}}, true},
        {"| sort", {{"", "", "", false}, {"sort", "", "", false}}, true},
        {"> made.txt", {{"", "", "made.txt", false}}, false},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.line);
        Pipeline parsed = ParsePipeline(c.line);
        EXPECT_EQ(parsed.syntax_error, c.syntax_error);
        // An assertion rather than an expectation: with too few parsed stages the loop below would
        // index past the end. A wrong count therefore ends the whole test, and later rows do not
        // run.
        ASSERT_EQ(parsed.stages.size(), c.stages.size());
        for (std::size_t i = 0; i < c.stages.size(); ++i) {
            EXPECT_EQ(parsed.stages[i].text, c.stages[i].text);
            EXPECT_EQ(parsed.stages[i].input, c.stages[i].input);
            EXPECT_EQ(parsed.stages[i].output, c.stages[i].output);
            EXPECT_EQ(parsed.stages[i].append, c.stages[i].append);
        }
    }
}

// `word` and `rest` joined give back the text, while `program` and `args` hold the same text split
// into words without quotes.
struct CommandCase {
    const char* text;
    const char* word;
    const char* rest;
    const char* program;
    std::vector<std::string> args;
};

// The rows pin both readings at once: "pkunzip.exe -v X" has the word "pkunzip" but the program
// "pkunzip.exe". "/bin/echo" has no word at all, and its arguments "a;b" and "$(x)" come through
// unchanged. The copy row shows that an empty quoted argument is kept.
TEST(ParseCommand, CommandWordEndsAtBlankSlashBackslashOrDot) {
    const CommandCase cases[] = {
        {"dir/w C:\\", "dir", "/w C:\\", "dir/w", {"C:\\"}},
        {"cd\\", "cd", "\\", "cd\\", {}},
        {"cd..", "cd", "..", "cd..", {}},
        {"echo.", "echo", ".", "echo.", {}},
        {"D:", "D:", "", "D:", {}},
        {"pkunzip -v C:\\DATA\\FOO.ZIP", "pkunzip", " -v C:\\DATA\\FOO.ZIP", "pkunzip", {"-v", "C:\\DATA\\FOO.ZIP"}},
        {"pkunzip.exe -v X", "pkunzip", ".exe -v X", "pkunzip.exe", {"-v", "X"}},
        {"/bin/echo a;b $(x)", "", "/bin/echo a;b $(x)", "/bin/echo", {"a;b", "$(x)"}},
        {"LHarc a D:\\OUT\\NEW.LZH C:\\DATA\\*.TXT C:\\DATA\\README",
         "LHarc",
         " a D:\\OUT\\NEW.LZH C:\\DATA\\*.TXT C:\\DATA\\README",
         "LHarc",
         {"a", "D:\\OUT\\NEW.LZH", "C:\\DATA\\*.TXT", "C:\\DATA\\README"}},
        {"copy \"My File.txt\" \"\" x", "copy", " \"My File.txt\" \"\" x", "copy", {"My File.txt", "", "x"}},
        {"\"my prog\" a", "", "\"my prog\" a", "my prog", {"a"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.text);
        CommandLine parsed = ParseCommand(c.text);
        // The parsed side is a std::string, so these compare characters and not pointers.
        EXPECT_EQ(parsed.word, c.word);
        EXPECT_EQ(parsed.rest, c.rest);
        EXPECT_EQ(parsed.program, c.program);
        EXPECT_EQ(parsed.program_args, c.args);
    }
}

// Refused words are a lone slash, a slash followed by several letters, text that does not begin
// with a slash, and a trailing slash after a good switch.
TEST(SplitSwitches, AcceptsSwitchWordsOnly) {
    struct Case {
        const char* word;
        bool is_switch;
        std::vector<char> switches;
    };
    const Case cases[] = {
        {"/w", true, {'W'}}, {"/W/P", true, {'W', 'P'}}, {"/p/w", true, {'P', 'W'}}, {"/", false, {}},
        {"/bin", false, {}}, {"C:\\", false, {}},        {"/w/", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Fresh for every row, as SplitSwitches appends to what the vector already holds.
        std::vector<char> switches;
        EXPECT_EQ(SplitSwitches(c.word, switches), c.is_switch);
        // After a refusal the contents are left unchecked, since "/w/" leaves a 'W' there.
        if (c.is_switch) {
            EXPECT_EQ(switches, c.switches);
        }
    }
}

// The pattern supplies the new name and its wildcards carry over parts of the old one. For "?X*.*"
// on "abc.def", '?' keeps a, X replaces b, '*' brings c and the second '*' brings def, giving
// "aXc.def". The rows also fix the edges around the dot: "*.*" adds none to "readme", "*." removes
// the extension, and "*.BAK" adds one to a name that has none.
TEST(ApplyTemplate, MakesNamesForCopyAndRen) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"*.BAK", "Long name.txt", "Long name.BAK"},
        {"*.*", "readme", "readme"},
        {"*.BAK", "README", "README.BAK"},
        {"NEW.*", "old.txt", "NEW.txt"},
        {"?X*.*", "abc.def", "aXc.def"},
        {"*.", "foo.txt", "foo"},
        {"A.B", "anything.txt", "A.B"},
    };
    for (const Case& c : cases) {
        // The pattern alone would not identify a row, as "*.BAK" appears twice.
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.name);
        EXPECT_EQ(ApplyTemplate(c.pattern, c.name), c.expected);
    }
}

// Eight and three question marks count as the whole folder just as "*.*" does. A pattern with
// either the name or the extension fixed does not, nor does a plain name.
TEST(PatternTakesAll, OnlyWholeFolderPatterns) {
    EXPECT_TRUE(PatternTakesAll("*.*"));
    EXPECT_TRUE(PatternTakesAll("????????.???"));
    EXPECT_FALSE(PatternTakesAll("*.ZIP"));
    EXPECT_FALSE(PatternTakesAll("FOO.*"));
    EXPECT_FALSE(PatternTakesAll("README"));
}

}  // namespace
}  // namespace command
