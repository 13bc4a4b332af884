#pragma once
// The whole front end run headless from a script of steps: a private world
// (dos::testing::World: HOME and the XDG folders in a temporary folder),
// its own drive map and session, a headless display that hands the
// program each step's keys only once the screen shows that the program
// waits where they belong, so nothing reads them early (an interpreter run
// forwards typed keys).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/run_command.h"
#include "platform/video_memory.h"
#include "tests/support/process.h"

namespace zk::testing {

// One step: wait until `when` holds, then do `action` and queue
// `key_names` (names as platform::KeyByName knows them) and `text`.
struct Step {
    std::function<bool()> when = {};
    std::string key_names = {};
    std::string text = {};
    std::function<void()> action = {};
};

class HeadlessFrontEnd : public dos::testing::World {
protected:
    // How long one step may wait for its screen before the test fails.
    static constexpr std::chrono::seconds kStepDeadline{60};
    // How long a whole run may take.
    static constexpr std::chrono::seconds kRunDeadline{100};

    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        drives_.emplace(dos::DriveMap::Open());
        session_.emplace(dos::Session::Create());
        drive_c_ = drives_->Root('C');
    }
    void TearDown() override {
        if (session_) session_->Remove();
        unsetenv("ZK_DOS_SESSION");
        World::TearDown();
    }

    // Runs the program through the steps; gives its end, or nothing when the
    // script ran out first (the program was left waiting for a key). A
    // step whose screen does not come within the deadline fails the test
    // with the screen it saw and ends the script.
    std::optional<app::ProgramEnd> Run(std::vector<Step> steps, bool colour = true) {
        display_.emplace(colour);
        platform::Video().SetMonochrome(!colour);
        platform::Console console(platform::Video(), *display_);
        std::size_t next = 0;
        auto deadline = std::chrono::steady_clock::now() + kStepDeadline;
        display_->OnScriptEmpty([&] {
            if (next == steps.size()) throw platform::ScriptEnded();
            Step& step = steps[next];
            if (step.when && !step.when()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "step " << next << " never came; the screen:\n" << Text();
                    throw platform::ScriptEnded();
                }
                return;
            }
            deadline = std::chrono::steady_clock::now() + kStepDeadline;
            ++next;
            if (step.action) step.action();
            if (!step.key_names.empty()) {
                screen_before_keys_ = Text();
                display_->QueueNames(step.key_names);
            }
            if (!step.text.empty()) display_->QueueText(step.text);
        });
        // A child that holds no key wait (it closed its terminal and lives
        // on) is ended short of the test's own limit, with the screen.
        const Watchdog watchdog(
            kRunDeadline, [this] { return "the screen:\n" + Text(); }, &platform::KillRunningCommand);
        try {
            return app::RunZelkor(console, *session_, *drives_);
        } catch (const platform::ScriptEnded&) {
            return std::nullopt;
        }
    }

    std::string Text() const { return display_->Text(); }
    // Cells of the screen as last shown, in code page 437; rows and columns
    // from 1.
    std::string At(int row, int column, int count) const {
        std::string cells;
        for (int c = column; c < column + count; ++c) {
            cells += static_cast<char>(display_->shown()[static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2)]);
        }
        return cells;
    }
    std::string Row(int row) const { return At(row, 1, 80); }
    std::uint8_t AttrAt(int row, int column) const {
        return display_->shown()[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2 + 1)];
    }
    bool Ready() const { return At(14, 24, 11) == " R E A D Y "; }
    // From the video memory itself, not the screen last shown: a command
    // whose cleared screen has not been shown yet is not the idle state.
    static bool ReadyInVideo() {
        std::string ready;
        for (int c = 24; c < 35; ++c) ready += static_cast<char>(platform::Video().CharAt(14, c));
        return ready == " R E A D Y ";
    }
    bool Shows(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // What was last shown is what the video memory holds: no drawing is
    // pending. Keys are also read while a child runs (a slow one, as under
    // a sanitizer), when the screen last shown may still be the one from
    // before the keys.
    bool Settled() const {
        const std::vector<std::uint8_t>& shown = display_->shown();
        const std::uint8_t* video = platform::Video().Segment();
        return !shown.empty() && std::equal(shown.begin(), shown.end(), video);
    }

    // At the idle state: queue these keys.
    Step AtReady(std::string key_names = {}, std::string text = {}) {
        return {[this] { return Settled() && Ready(); }, std::move(key_names), std::move(text)};
    }
    Step OnScreen(std::string shown, std::string key_names = {}, std::string text = {}) {
        return {[this, shown] { return Settled() && Shows(shown); }, std::move(key_names), std::move(text)};
    }

    std::filesystem::path Config() const { return drive_c_ / "ZELKOR" / "zk30.cfg"; }
    void WriteConfig(const std::string& bytes) {
        std::filesystem::create_directories(drive_c_ / "ZELKOR");
        std::ofstream(Config(), std::ios::binary) << bytes;
    }
    // A path as zk30.cfg holds it: padded to its 50 bytes.
    static std::string Field(const std::string& path) { return path + std::string(50 - path.size(), ' '); }

    std::optional<dos::DriveMap> drives_;
    std::optional<dos::Session> session_;
    std::optional<platform::HeadlessDisplay> display_;
    std::filesystem::path drive_c_;
    std::string screen_before_keys_;  // the screen a step's keys were pressed on
};

}  // namespace zk::testing
