#pragma once
// Member data made ready for the archive: each file is deflated (raw
// deflate, as ZIP stores it; libdeflate, in pieces of a megabyte) or kept
// stored when deflate would not make it smaller, and its CRC-32 taken on
// the way. The work is spread over every core, a large file in pieces;
// the data then goes into the archive as it is, written by us or copied by
// libzip.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/archivers/common/spool.h"

namespace zkarc::zip {

struct PreparedMember {
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint64_t stored_size = 0;  // of the data as the archive holds it
    // In memory or, past the run's budget, in an unnamed file beside the
    // archive; empty when it went to a CompressedOutput.
    Spool data;
    std::string error;  // not empty: the file could not be read
};

struct CompressJob {
    std::string host_path;
    std::optional<std::uint64_t> size;  // as listed; saves a stat per small file
};

// Where the compressed data goes as it is made, member after member in the
// order of the jobs, instead of into each member's spool. Called from the
// thread that called CompressFiles.
class CompressedOutput {
public:
    virtual ~CompressedOutput() = default;
    // The member's data follows; false, with the reason, when it cannot.
    virtual bool Begin(std::size_t job, std::uint64_t size, std::string& error) = 0;
    virtual bool Append(const std::uint8_t* data, std::size_t size) = 0;
    // What was appended of this member goes: it is stored instead.
    virtual void Rewind() = 0;
};

// Compresses every job, `threads` at a time (0: as many as the machine has
// cores, asked only when the work is large enough for more than one), and
// calls `done` for each in
// the order of the jobs (from the calling thread), so progress reads as if
// they were done one by one. `spill_folder` takes the temporary files of
// members too large to keep in memory. `progress`, when given, hears from
// the calling thread how many bytes of the job under way are through.
std::vector<std::shared_ptr<PreparedMember>> CompressFiles(
    const std::vector<CompressJob>& jobs, unsigned threads, const std::string& spill_folder,
    const std::function<void(std::size_t job, const PreparedMember& result)>& done,
    const std::function<void(std::size_t job, std::uint64_t done, std::uint64_t total)>& progress = {},
    CompressedOutput* output = nullptr);

}  // namespace zkarc::zip
