/*
 * Generates repeatable input for compression, noise on one side and text on the other, and wraps
 * the disk and shell work around it. The same length and seed give the same bytes, so a failing
 * case can be rebuilt from two numbers.
 */
#pragma once
// Payloads and small helpers shared by the LZH unit tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace zkarc::lzh::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    // Seed 0 starts at state 1, not at 0, which the xorshift steps below could never leave. Its
    // first state is 270369, and shifted right by 7 and cut to eight bits that gives 64.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    return out;
}

// Words from a small vocabulary with CR LF line ends: compresses like text.
inline Bytes Text(std::size_t n, std::uint32_t seed) {
    static const char* const kWords[] = {"the",    "archive", "of",   "DOS",   "files",  "and",     "a",
                                         "member", "packed",  "with", "LHarc", "window", "Huffman", "table",
                                         "to",     "is",      "on",   "old",   "BBS"};
    Bytes out;
    std::uint32_t x = seed + 7;
    std::size_t column = 0;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        // The high half of the state picks the word, since the low bits of such a generator repeat
        // after short periods. Seed 0 steps from 7 to 3429651764; shifted that is 52332, and
        // modulo 19 it gives 6, the word "a".
        const std::string w = kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
        out.insert(out.end(), w.begin(), w.end());
        column += w.size() + 1;
        if (column > 64) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(n);
    return out;
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Captured {
    Bytes out;
    int status = -1;
};

// Runs a shell command line of the test's own making (no outside input).
inline Captured Capture(const std::string& command) {
    const zk::testing::Ran ran = zk::testing::Sh(command);
    Captured c;
    c.out.assign(ran.out.begin(), ran.out.end());
    c.status = ran.status;
    return c;
}

// A private folder for one test, removed unless the test failed.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zk-lzh-XXXXXX").string();
        // mkdtemp fills in the X's in place, so pattern holds the real name only after the call.
        // On failure the path stays empty and the destructor does nothing.
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        if (path_.empty()) return;
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "kept %s\n", path_.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zkarc::lzh::test
