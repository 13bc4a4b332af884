// The built bin/zelkor in a real terminal: tmux at 80x25, a private home,
// the keys a user presses, the cells and colours tmux shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dos/drives/test_world.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;

class ZelkorInTmux : public dos::testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        if (!zk::testing::Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
    }

    std::string Tmux(const std::string& arguments) const { return tmux_.Command(arguments); }
    // Polls the screen until it holds `text` (up to ten seconds).
    bool WaitFor(const std::string& text) const { return tmux_.WaitFor(text, std::chrono::seconds(10)); }
    // Polls until the file is there; each is written under another name
    // and renamed, so one that is there is whole.
    static bool WaitForFile(const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    zk::testing::Tmux tmux_{"zelkor-test"};
};

TEST_F(ZelkorInTmux, StartsReadyAndLeavesTheTerminalAsItWas) {
    const fs::path status = root_ / "status";
    const fs::path modes = root_ / "modes";
    // After zelkor the same terminal runs stty: it must find cooked mode.
    const std::string script = "cd " + root_.string() + " && " + ZK_BIN_DIR "/zelkor; echo $? > " + status.string() +
                               ".tmp; mv " + status.string() + ".tmp " + status.string() + "; stty -a > " +
                               modes.string() + ".tmp; mv " + modes.string() + ".tmp " + modes.string() +
                               "; exec sleep 60";
    // The look compared below is the UTF-8 one.
    tmux_.Start(script, 80, 25, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(WaitFor(" R E A D Y ")) << Tmux("capture-pane -p");

    const std::string screen = Tmux("capture-pane -p -e");
    // READY in AccentColor 12 (bright red), the active "Source" title in
    // 14 (bright yellow), frames in 4 (red): DOS colours with red and blue
    // swapped, bright ones as 90-97.
    EXPECT_NE(screen.find("\x1b[91m R E A D Y "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[93mSource"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[31m\xE2\x95\x92[Target]"), std::string::npos) << screen;
    EXPECT_EQ(Tmux("display -p '#{alternate_on}'"), "1\n");

    Tmux("send-keys Escape");
    ASSERT_TRUE(WaitFor("Exit ZEL-KOR ?"));
    Tmux("send-keys y");
    ASSERT_TRUE(WaitForFile(modes));
    EXPECT_EQ(Slurp(status), "0\n");
    const std::string stty = Slurp(modes);
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(Tmux("display -p '#{alternate_on}'"), "0\n");
    // The session file went with the program.
    EXPECT_TRUE(fs::is_empty(root_ / "runtime"));
}

}  // namespace
