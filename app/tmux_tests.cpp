// The built bin/zelkor in a real terminal: tmux at 80x25, a private home,
// the keys a user presses, the cells and colours tmux shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dos/drives/test_world.h"

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class ZelkorInTmux : public dos::testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        socket_ = "zelkor-test-" + std::to_string(getpid());
    }
    void TearDown() override {
        // A server already gone is what this wants anyway.
        if (!socket_.empty()) (void)!std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str());
        World::TearDown();
    }

    std::string Tmux(const std::string& arguments) const {
        return Output("tmux -L " + socket_ + " " + arguments + " 2>&1");
    }
    // Polls the screen until it holds `text` (up to ten seconds).
    bool WaitFor(const std::string& text) const {
        for (int i = 0; i < 200; ++i) {
            if (Tmux("capture-pane -p").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitForFile(const fs::path& file) const {
        for (int i = 0; i < 200 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return fs::exists(file);
    }

    std::string socket_;
};

TEST_F(ZelkorInTmux, StartsReadyAndLeavesTheTerminalAsItWas) {
    const fs::path status = root_ / "status";
    const fs::path modes = root_ / "modes";
    // After zelkor the same terminal runs stty: it must find cooked mode.
    const std::string script = "cd " + root_.string() + " && " + ZK_BIN_DIR "/zelkor; echo $? > " +
                               status.string() + "; stty -a > " + modes.string() + "; sleep 60";
    Tmux("new-session -d -x 80 -y 25 -e TERM=xterm-256color -e LC_ALL=C.UTF-8 \"" + script + "\"");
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
    // Give stty its moment to finish writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string stty = Slurp(modes);
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(Tmux("display -p '#{alternate_on}'"), "0\n");
    // The session file went with the program.
    EXPECT_TRUE(fs::is_empty(root_ / "runtime"));
}

}  // namespace
