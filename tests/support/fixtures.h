#pragma once
// The archives made by the DOS programs themselves (ZK_DOS_ERA_FIXTURES,
// set once in the top CMakeLists.txt). A test that needs them and does not
// find them skips, saying so, on a developer's machine, and fails under
// CI=true: a run that skipped them has not shown what they show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zk::testing {

inline std::filesystem::path EraFixtures() { return ZK_DOS_ERA_FIXTURES; }

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace zk::testing

// In a test body or SetUp: ends the test when `fixture` (a file or
// folder) is missing, as a failure under CI and as a skip elsewhere.
#define ZK_NEED_FIXTURE(fixture)                                                                   \
    do {                                                                                           \
        const std::filesystem::path zk_fixture_ = (fixture);                                       \
        if (!std::filesystem::exists(zk_fixture_)) {                                               \
            if (::zk::testing::InCi()) {                                                           \
                GTEST_FAIL() << "fixture missing (CI=true): " << zk_fixture_;                      \
            }                                                                                      \
            GTEST_SKIP() << "fixture missing, skipped (set ZK_DOS_ERA_FIXTURES): " << zk_fixture_; \
        }                                                                                          \
    } while (false)
