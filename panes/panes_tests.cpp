// The pure decisions of the panes: where a pane's window goes on Up and
// Down, what a key does in each focus state, and which listing lines become
// entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panes/listings.h"
#include "panes/scroll_files.h"

namespace panes {

// Lets a failed comparison print a window as 2..10. gtest finds the operator through its
// argument's namespace, so it stays in panes, outside the unnamed namespace.
std::ostream& operator<<(std::ostream& out, const PaneWindow& w) { return out << w.First << ".." << w.Last; }

namespace {

// One key press after the window was drawn (clamped) and then drawn again.
PaneWindow Press(PaneWindow window, int entries, ScrollKey key) {
    // Both clamps matter. With 5 entries and 1..9, the first gives 1..5, Up sets 1..9 again, and
    // the second brings it back to 1..5.
    return ClampWindow(ScrollPane(ClampWindow(window, entries), entries, key), entries);
}

TEST(PaneScrolling, UpAndDownAtBothEnds) {
    struct Case {
        int entries;
        PaneWindow from;
        ScrollKey key;
        PaneWindow to;
    };
    using enum ScrollKey;
    // An empty pane is expected as 1..0, a window whose Last lies before its First, so that a loop
    // from First to Last draws nothing.
    const Case cases[] = {
        // No entries: nothing to show, nothing moves.
        {0, {1, 9}, Down, {1, 0}},
        {0, {1, 9}, Up, {1, 0}},
        // Fewer than a pane: the window is 1..N and stays there.
        {5, {1, 9}, Down, {1, 5}},
        {5, {1, 5}, Up, {1, 5}},
        // Exactly a pane.
        {9, {1, 9}, Down, {1, 9}},
        {9, {1, 9}, Up, {1, 9}},
        // One more than a pane: Down moves once, then sticks; Up comes back.
        {10, {1, 9}, Down, {2, 10}},
        {10, {2, 10}, Down, {2, 10}},
        {10, {2, 10}, Up, {1, 9}},
        {10, {1, 9}, Up, {1, 9}},
        // A long pane: one row per key, both ends hold.
        {30, {1, 9}, Down, {2, 10}},
        {30, {21, 29}, Down, {22, 30}},
        {30, {22, 30}, Down, {22, 30}},
        {30, {22, 30}, Up, {21, 29}},
        {30, {2, 10}, Up, {1, 9}},
        {30, {1, 9}, Up, {1, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Press(c.from, c.entries, c.key), c.to)
            << "N=" << c.entries << " from " << c.from << (c.key == Down ? " Down" : " Up");
    }
}

TEST(PaneScrolling, WalkingALongPaneVisitsEveryWindowOnce) {
    PaneWindow window{1, 9};
    // From 1..9 it takes 21 steps to reach 22..30; the other 4 of the 25 check that the window
    // holds at the end. The way back up has the same 4 to spare.
    for (int step = 1; step <= 25; ++step) window = Press(window, 30, ScrollKey::Down);
    EXPECT_EQ(window, (PaneWindow{22, 30}));
    for (int step = 1; step <= 25; ++step) window = Press(window, 30, ScrollKey::Up);
    EXPECT_EQ(window, (PaneWindow{1, 9}));
}

TEST(FocusKeys, EachFocusStateAnswersItsKeys) {
    using Kind = FocusStep::Kind;
    using enum Focus;
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would end before it and be empty.
    const std::string down("\0P", 2);
    const std::string up("\0H", 2);
    const std::string f3("\0;", 2);
    struct Case {
        Focus focus;
        std::string key;
        FocusStep step;
    };
    // Steps are compared whole, so fields a row leaves out must come back with their defaults. ESC
    // in the main window therefore expects SourcePane as its focus, while a digit's step has to
    // carry CommandWindow.
    const Case cases[] = {
        {SourcePane, "\x1b", {Kind::ExitPrompt}},
        {SourcePane, " ", {Kind::Focus, TargetPane}},
        {TargetPane, " ", {Kind::Focus, SourcePane}},
        {SourcePane, "\t", {Kind::Focus, CommandWindow}},
        {TargetPane, "\t", {Kind::Focus, CommandWindow}},
        {SourcePane, down, {Kind::Scroll, SourcePane, ScrollKey::Down}},
        {TargetPane, up, {Kind::Scroll, TargetPane, ScrollKey::Up}},
        // Only the last character counts in a pane.
        {SourcePane, "P", {Kind::Scroll, SourcePane, ScrollKey::Down}},
        {SourcePane, "H", {Kind::Scroll, SourcePane, ScrollKey::Up}},
        {SourcePane, "p", {}},
        {SourcePane, "3", {}},
        {SourcePane, f3, {}},
        {SourcePane, "", {}},
        // The main window: digits are commands, TAB always goes to the source.
        {CommandWindow, "3", {Kind::Command, CommandWindow, ScrollKey::Down, '3'}},
        {CommandWindow, "0", {Kind::Command, CommandWindow, ScrollKey::Down, '0'}},
        {CommandWindow, "\t", {Kind::Focus, SourcePane}},
        {CommandWindow, "\x1b", {Kind::ExitPrompt}},
        {CommandWindow, "#", {}},
        {CommandWindow, " ", {}},
        {CommandWindow, down, {}},
        {CommandWindow, f3, {}},
        {CommandWindow, "33", {}},
    };
    for (const Case& c : cases) {
        // Keys may hold zero or control bytes, so a failure shows the length and the last byte as
        // a number. The unsigned cast keeps real bytes at 0 to 255, apart from the -1 that stands
        // for an empty key.
        EXPECT_EQ(StepForKey(c.focus, c.key), c.step)
            << "focus " << static_cast<int>(c.focus) << " key of " << c.key.size() << " bytes, last "
            << (c.key.empty() ? -1 : static_cast<unsigned char>(c.key.back()));
    }
}

// Builds a pane as if LoadList had filled it. A new pane already has slot 0, so the first
// push_back lands in slot 1 and LineNext keeps equal to the size of Lines.
PaneList ListingOf(const std::vector<std::string>& lines) {
    PaneList pane;
    for (const std::string& line : lines) {
        pane.Lines.push_back(line);
        ++pane.LineNext;
    }
    return pane;
}

// Four lines fill slots 1 to 4, so the first line a test adds lands in slot 5, where FilterList
// begins.
const std::vector<std::string> kHeader = {"", " Volume in drive C has no label", " Directory of C:\\DATA", ""};

// Twelve lines give LineNext 13, so slots 5 to 11 are examined. Two of those seven carry the exact
// marker and drop out, leaving five entries. The short line, the empty line and the lower-case
// marker all stay, because only an exact match excludes a line.
TEST(FilterLists, KeepsFileLinesBetweenHeaderAndTrailer) {
    std::vector<std::string> lines = kHeader;
    lines.insert(lines.end(), {
                                  ".            <DIR>     12-22-26  12:25p",
                                  "FOO      ZIP     12345 12-22-26  12:25p",
                                  "SUBDIR       <DIR>     12-22-26  12:25p",
                                  "short",
                                  "",
                                  "ODD          <dir>     12-22-26  12:25p",
                                  "LONGNA~1 TXT       210 12-22-26  12:25p  Long name of a file.txt",
                                  "        4 File(s)   81604608 bytes free",
                              });
    PaneList pane = ListingOf(lines);
    FilterList(pane);
    // ASSERT rather than EXPECT: the checks below index Files up to slot 5, which need not exist
    // if the count is wrong.
    ASSERT_EQ(pane.FileNext, 6);
    EXPECT_EQ(pane.Files[1], "FOO      ZIP     12345 12-22-26  12:25p");
    EXPECT_EQ(pane.Files[2], "short");
    EXPECT_EQ(pane.Files[3], "");
    EXPECT_EQ(pane.Files[4], "ODD          <dir>     12-22-26  12:25p");
    EXPECT_EQ(pane.Files[5].substr(0, 12), "LONGNA~1 TXT");
}

TEST(FilterLists, ListingsWithoutEntries) {
    // The first three end before slot 5 can be examined: five lines give L = 4, so "File not
    // found" is passed over as the trailer. The last has six lines and L = 5, and its one
    // candidate is a directory.
    const std::vector<std::vector<std::string>> listings = {
        {},
        {"", "x"},
        {"", " Volume", " Directory", "", "File not found"},
        {"", " Volume", " Directory", "", "SUB          <DIR>", "  0 File(s)"},
    };
    for (const auto& lines : listings) {
        PaneList pane = ListingOf(lines);
        FilterList(pane);
        EXPECT_EQ(pane.FileNext, 1) << lines.size() << " lines";
    }
}

// The first pass reads 35 lines and keeps slots 5 to 34, which are 30 entries. The second reuses
// the same arrays with 15 lines, as a reload of a smaller folder does.
TEST(FilterLists, AShorterListingLeavesOldSlotsUnread) {
    std::vector<std::string> lines = kHeader;
    for (int i = 1; i <= 30; ++i) lines.push_back("FILE" + std::to_string(i));
    lines.push_back("trailer");
    PaneList pane = ListingOf(lines);
    FilterList(pane);
    ASSERT_EQ(pane.Entries(), 30);

    pane.ResetCounters();
    // Writes over the existing slots instead of appending, since LineNext is back at 1 while Lines
    // still has all its elements. Slot i takes lines[i - 1] because the vector counts from 0.
    for (int i = 1; i <= 15; ++i) pane.Lines[static_cast<std::size_t>(pane.LineNext++)] = lines[i - 1];
    // Slot 15 held FILE11; as the last line read it now plays the trailer, so slots 5 to 14 give
    // FILE1 to FILE10 and FileNext ends at 11.
    pane.Lines[15] = "trailer";
    FilterList(pane);
    EXPECT_EQ(pane.FileNext, 11);
    // The old entry is still there beyond the counter, which shows that FilterList neither clears
    // nor shrinks Files.
    EXPECT_EQ(pane.Files[30], "FILE30");
}

// Files starts with slot 0 alone, so each of the 10000 entries goes through the append in Store.
// The last one must sit in slot 10000, which shows that no slot was skipped or used twice.
TEST(FilterLists, GrowsPastTheOldNinetyNineSlots) {
    std::vector<std::string> lines = kHeader;
    for (int i = 1; i <= 10000; ++i) lines.push_back("F" + std::to_string(i) + "      TXT");
    lines.push_back("trailer");
    PaneList pane = ListingOf(lines);
    FilterList(pane);
    EXPECT_EQ(pane.Entries(), 10000);
    EXPECT_EQ(pane.Files[10000].substr(0, 6), "F10000");
}

TEST(ListingCommandLine, PathWithoutItsBlanksAndNothingAdded) {
    EXPECT_EQ(ListingCommandLine("C:\\ZELKOR" + std::string(41, ' '), "Source.dat"), "dir C:\\ZELKOR > Source.dat");
    EXPECT_EQ(ListingCommandLine("C:", "Target.dat"), "dir C: > Target.dat");
    // A path of blanks trims to nothing, so the blank after "dir" and the one before ">" meet, and
    // the double blank is expected.
    EXPECT_EQ(ListingCommandLine(std::string(50, ' '), "Source.dat"), "dir  > Source.dat");
}

}  // namespace
}  // namespace panes
