/*
 * Checks the headless display, the golden-file comparison and the restore steps without a real
 * terminal. Keys queued in a script come back through ReadKey, directly or by way of a Console,
 * while what the Console draws goes into a VideoMemory and reaches the display only on Flush. The
 * golden test switches modes through an environment variable, and the restore test records calls
 * in a global string, so both depend on the order of their steps.
 */
#include "platform/headless_display.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/console.h"
#include "platform/keys.h"
#include "platform/restore.h"

namespace platform {
namespace {

TEST(HeadlessDisplay, ScriptThenEmptyPollsThenScriptEnded) {
    HeadlessDisplay display;
    display.QueueText("a\r");
    display.QueueNames("F10 esc PgDn");
    // The reads below find only the earlier keys, so the rejected name has queued nothing.
    EXPECT_THROW(display.QueueNames("F11"), std::invalid_argument);
    for (const char* expected : {"a", "\r"}) EXPECT_EQ(display.ReadKey(0)->text, expected);
    EXPECT_EQ(display.ReadKey(0)->FunctionNumber(), 10);
    EXPECT_EQ(display.ReadKey(0)->text, "\x1b");
    EXPECT_EQ(display.ReadKey(0)->ScanCode(), scan::kPgDn);
    EXPECT_FALSE(display.ReadKey(0));
    EXPECT_EQ(display.empty_polls(), 1);

    // An endless key loop ends when the script does.
    VideoMemory video;
    Console console(video, display);
    // Set only now, because the empty poll above would otherwise have thrown.
    display.ThrowWhenScriptEnds();
    display.QueueText("x");
    int keys = 0;
    EXPECT_THROW(
        for (;;) {
            if (!console.PollKey().empty()) ++keys;
        },
        ScriptEnded);
    EXPECT_EQ(keys, 1);
    // One poll from before the loop and the one that threw: the count goes up before the callback
    // runs.
    EXPECT_EQ(display.empty_polls(), 2);
}

TEST(HeadlessDisplay, ScreenReadBackAsTextAndAttributes) {
    VideoMemory video;
    HeadlessDisplay display;
    Console console(video, display);
    console.SetColors(14, 1);
    console.ClearScreen();
    console.WriteText("\xC9\xCD\x01 ok");
    // Must come before Flush, as Text and Attributes read what was last presented.
    video.Put(2, 1, 0, 0x70);  // NUL shows as a blank
    console.Flush();
    const std::string text = display.Text();
    EXPECT_EQ(text.substr(0, text.find('\n')), "╔═☺ ok" + std::string(74, ' '));
    EXPECT_EQ(text, ScreenText(video));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    const std::string attributes = display.Attributes();
    EXPECT_EQ(attributes.substr(0, 4), "1E1E");
    // A row takes 80 * 2 digits and a newline, so offset 161 is row 2, column 1; the cell after it
    // keeps 1E from ClearScreen.
    EXPECT_EQ(attributes.substr(161, 4), "701E");
    EXPECT_EQ(attributes.size(), 25u * 161);
    EXPECT_EQ(display.cursor_row(), 1);
    EXPECT_EQ(display.cursor_column(), 7);
}

TEST(Golden, DiffNamesTheLinesAndRegenerationWrites) {
    auto dir = std::filesystem::temp_directory_path() / ("zk-golden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "screen.txt").string();
    std::string result = CompareWithGolden(path, "one\ntwo\n");
    EXPECT_NE(result.find("missing"), std::string::npos);

    setenv("ZK_REGENERATE_GOLDENS", "1", 1);
    EXPECT_EQ(CompareWithGolden(path, "one\ntwo\n"), "");
    // Left set, the variable would make the next comparisons rewrite the file and return "".
    unsetenv("ZK_REGENERATE_GOLDENS");
    EXPECT_EQ(CompareWithGolden(path, "one\ntwo\n"), "");
    result = CompareWithGolden(path, "one\nTWO\nthree\n");
    EXPECT_NE(result.find("line 2:\n- two\n+ TWO\n"), std::string::npos) << result;
    EXPECT_NE(result.find("line 3:\n- (none)\n+ three\n"), std::string::npos) << result;
    EXPECT_EQ(result.find("line 1:"), std::string::npos) << result;
    std::filesystem::remove_all(dir);
}

std::string restore_log;
void StepA() noexcept { restore_log += 'a'; }
void StepB() noexcept { restore_log += 'b'; }
void StepC() noexcept { restore_log += 'c'; }

TEST(RestoreSteps, NewestFirstEachOnce) {
    restore_log.clear();
    PushRestoreStep(StepA);
    PushRestoreStep(StepB);
    PushRestoreStep(StepC);
    // Taken out of the middle, so C and A remain; the second run below adds nothing.
    PopRestoreStep(StepB);
    RunRestoreSteps();
    RunRestoreSteps();
    EXPECT_EQ(restore_log, "ca");
}

}  // namespace
}  // namespace platform
