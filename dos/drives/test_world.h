#pragma once
// A private world for one test: HOME and the XDG folders point into a fresh
// temporary folder (kept when the test fails), ZK_DOS_SESSION is unset, and
// helpers make files, folders and links in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace dos::testing {

class World : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // Put back at the end: a test may point TMPDIR into this world, which
        // goes with it, and the next test in the process makes its own there.
        if (tmp != nullptr) tmpdir_ = tmp;
        had_tmpdir_ = tmp != nullptr;
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/drives-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Real paths throughout, so comparisons with resolved paths hold
        // even when TMPDIR itself is reached through a link.
        root_ = std::filesystem::canonical(pattern);
        for (const char* sub : {"home", "config", "data", "runtime"}) std::filesystem::create_directories(root_ / sub);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("TZ", "UTC", 1);
        unsetenv("ZK_DOS_SESSION");
    }

    void TearDown() override {
        if (had_tmpdir_) {
            setenv("TMPDIR", tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        if (HasFailure()) {
            std::fprintf(stderr, "kept %s\n", root_.c_str());
        } else {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            if (ec) std::fprintf(stderr, "could not remove %s: %s\n", root_.c_str(), ec.message().c_str());
        }
    }

    std::filesystem::path Make(const std::filesystem::path& relative, const std::string& content = "") {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::filesystem::path MakeDir(const std::filesystem::path& relative) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root_;

private:
    std::string tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace dos::testing
