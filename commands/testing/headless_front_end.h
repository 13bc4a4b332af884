#pragma once
// The whole front end run headless (tests/support/headless_front_end.h) for
// the command tests: C:\DATA as the source and D:\OUT as the target, and a
// recording interpreter (COMSPEC) in front of the real one, which notes
// every line and can fail one on purpose.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/headless_front_end.h"

namespace commands::testing {

using zk::testing::Step;

class HeadlessFrontEnd : public zk::testing::HeadlessFrontEnd {
protected:
    void SetUp() override {
        zk::testing::HeadlessFrontEnd::SetUp();
        if (HasFatalFailure()) return;
        record_ = root_ / "record.txt";
        setenv("COMSPEC", ZK_RECORD_COMSPEC, 1);
        setenv("ZK_RECORD_FILE", record_.c_str(), 1);
        setenv("ZK_RECORD_REAL", ZK_LIBEXEC_DIR "/command", 1);
        for (const char* name : {"ZK_RECORD_PASS", "ZK_RECORD_FAIL", "ZK_RECORD_FAIL_STATUS", "ZK_RECORD_INPUT",
                                 "ZK_RECORD_CLOSE_FDS", "ZK_RECORD_THEN"}) {
            unsetenv(name);
        }
        drive_d_ = drives_->Root('D');
        data_ = drive_c_ / "DATA";
        out_ = drive_d_ / "OUT";
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(out_);
        WriteConfig(Field("C:\\DATA") + Field("D:\\OUT"));
    }
    void TearDown() override {
        for (const char* name : {"COMSPEC", "ZK_RECORD_FILE", "ZK_RECORD_REAL", "ZK_RECORD_PASS", "ZK_RECORD_FAIL",
                                 "ZK_RECORD_FAIL_STATUS", "ZK_RECORD_INPUT", "ZK_RECORD_CLOSE_FDS", "ZK_RECORD_THEN"}) {
            unsetenv(name);
        }
        zk::testing::HeadlessFrontEnd::TearDown();
    }

    // Runs the program through the steps; false when it ended on its own.
    bool Run(std::vector<Step> steps) { return !zk::testing::HeadlessFrontEnd::Run(std::move(steps)).has_value(); }

    bool Ready() const { return ReadyInVideo(); }
    Step AtReady(std::string keys = {}, std::string text = {}) {
        return {[] { return ReadyInVideo(); }, std::move(keys), std::move(text)};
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
    std::filesystem::path drive_d_, data_, out_;
};

}  // namespace commands::testing
