#pragma once
// The whole front end run headless from a script of steps, for the command
// tests: a private world (dos::testing::World) with C:\DATA as the source
// and D:\OUT as the target, and a recording interpreter (COMSPEC) in front
// of the real one, which notes every line and can fail one on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>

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
#include "platform/video_memory.h"

namespace commands::testing {

// One step: wait until the screen satisfies `when`, then run `check` on
// that screen and queue `key_names` (names as platform::KeyByName knows
// them) and `text`. Keys are queued only once the program waits where they
// belong, so nothing reads them early.
struct Step {
    std::function<bool()> when = {};
    std::string key_names = {};
    std::string text = {};
    std::function<void()> check = {};
};

class HeadlessFrontEnd : public dos::testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        record_ = root_ / "record.txt";
        setenv("COMSPEC", ZK_RECORD_COMSPEC, 1);
        setenv("ZK_RECORD_FILE", record_.c_str(), 1);
        setenv("ZK_RECORD_REAL", ZK_LIBEXEC_DIR "/command", 1);
        for (const char* name : {"ZK_RECORD_PASS", "ZK_RECORD_FAIL", "ZK_RECORD_FAIL_STATUS", "ZK_RECORD_INPUT"}) {
            unsetenv(name);
        }
        drives_.emplace(dos::DriveMap::Open());
        session_.emplace(dos::Session::Create());
        drive_c_ = drives_->Root('C');
        drive_d_ = drives_->Root('D');
        data_ = drive_c_ / "DATA";
        out_ = drive_d_ / "OUT";
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(out_);
        WriteConfig(Field("C:\\DATA") + Field("D:\\OUT"));
    }
    void TearDown() override {
        session_->Remove();
        for (const char* name : {"COMSPEC", "ZK_RECORD_FILE", "ZK_RECORD_REAL", "ZK_RECORD_PASS",
                                 "ZK_RECORD_FAIL", "ZK_RECORD_FAIL_STATUS", "ZK_RECORD_INPUT", "ZK_DOS_SESSION"}) {
            unsetenv(name);
        }
        World::TearDown();
    }

    static std::string Field(const std::string& path) { return path + std::string(50 - path.size(), ' '); }
    void WriteConfig(const std::string& bytes) {
        std::filesystem::create_directories(drive_c_ / "ZELKOR");
        std::ofstream(drive_c_ / "ZELKOR" / "zk30.cfg", std::ios::binary) << bytes;
    }

    // Runs the program through the steps; false when it ended on its own.
    bool Run(std::vector<Step> steps) {
        display_.emplace(true);
        platform::Video().SetMonochrome(false);
        platform::Console console(platform::Video(), *display_);
        std::size_t next = 0;
        long idle_polls = 0;
        display_->OnScriptEmpty([&] {
            if (next == steps.size()) throw platform::ScriptEnded();
            Step& step = steps[next];
            if (step.when && !step.when()) {
                if (++idle_polls > 40000) {
                    ADD_FAILURE() << "step " << next << " never came; the screen:\n" << display_->Text();
                    throw platform::ScriptEnded();
                }
                return;
            }
            idle_polls = 0;
            ++next;
            if (step.check) step.check();
            if (!step.key_names.empty()) {
                screen_before_keys_ = display_->Text();
                display_->QueueNames(step.key_names);
            }
            if (!step.text.empty()) display_->QueueText(step.text);
        });
        try {
            app::RunZelkor(console, *session_, *drives_);
            return false;
        } catch (const platform::ScriptEnded&) {
            return true;
        }
    }

    // Characters of the screen last shown.
    std::string At(int row, int column, int count) const {
        std::string cells;
        for (int c = column; c < column + count; ++c) {
            cells += static_cast<char>(display_->shown()[static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2)]);
        }
        return cells;
    }
    // From the video memory itself, not the screen last shown: a command
    // whose cleared screen has not been shown yet is not the idle state.
    bool Ready() const {
        std::string ready;
        for (int c = 24; c < 35; ++c) ready += static_cast<char>(platform::Video().CharAt(14, c));
        return ready == " R E A D Y ";
    }
    bool Shows(const std::string& text) const { return display_->Text().find(text) != std::string::npos; }
    Step AtReady(std::string keys = {}, std::string text = {}) {
        return {[this] { return Ready(); }, std::move(keys), std::move(text)};
    }
    Step OnScreen(std::string shown, std::string keys = {}, std::string text = {}) {
        return {[this, shown] { return Shows(shown); }, std::move(keys), std::move(text)};
    }

    // The lines the commands ran, without the pane listings of each pass.
    std::vector<std::string> Recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            if (line.ends_with("> Source.dat") || line.ends_with("> Target.dat")) continue;
            lines.push_back(line);
        }
        return lines;
    }
    void ForgetLines() { std::filesystem::remove(record_); }

    std::filesystem::path record_;
    std::optional<dos::DriveMap> drives_;
    std::optional<dos::Session> session_;
    std::optional<platform::HeadlessDisplay> display_;
    std::filesystem::path drive_c_, drive_d_, data_, out_;
    std::string screen_before_keys_;  // the screen a step's keys were pressed on
};

}  // namespace commands::testing
