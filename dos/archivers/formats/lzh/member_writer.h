#pragma once
// Packing one file into an archive being written: a level-1 header, then
// the data as -lh5-, or stored (-lh0-) when packing does not make it smaller.
// The header is written first and patched when the sizes are known, so the
// output must allow writing at an earlier offset and cutting off its end.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dos/archivers/formats/lzh/lh5_encoder.h"
#include "dos/archivers/formats/lzh/member_header.h"

namespace zkarc::lzh {

class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool Append(std::span<const std::uint8_t> bytes) = 0;
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool Truncate(std::uint64_t size) = 0;
};

class MemoryOutput final : public ArchiveOutput {
public:
    std::uint64_t Size() const override { return bytes.size(); }
    bool Append(std::span<const std::uint8_t> more) override;
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> more) override;
    bool Truncate(std::uint64_t size) override;
    std::vector<std::uint8_t> bytes;
};

// Writes to a file descriptor open for reading and writing, from its size on.
class FileOutput final : public ArchiveOutput {
public:
    explicit FileOutput(int fd);
    std::uint64_t Size() const override { return size_; }
    bool Append(std::span<const std::uint8_t> bytes) override;
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    bool Truncate(std::uint64_t size) override;
    int error() const { return error_; }  // errno of the first failure

private:
    int fd_;
    std::uint64_t size_;
    int error_ = 0;
};

struct PackResult {
    bool ok = false;      // false: the output failed, or the member cannot be described
    MemberHeader header;  // as written: method, sizes, CRC
};

// meta gives the path, time, attributes; method, sizes and CRC are set here.
PackResult PackMember(std::span<const std::uint8_t> data, MemberHeader meta, ArchiveOutput& out,
                      const Lh5Options& options = {});

// Copies a member of another archive unchanged (header and data as read).
bool CopyRaw(std::span<const std::uint8_t> header_and_data, ArchiveOutput& out);

}  // namespace zkarc::lzh
