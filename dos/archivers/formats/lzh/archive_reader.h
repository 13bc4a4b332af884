#pragma once
// An LZH archive on disk: its members, read up to the end-of-archive byte
// or up to the first damage, and their data unpacked on request.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/archivers/formats/lzh/header_reader.h"
#include "dos/archivers/formats/lzh/member_decoder.h"

namespace zkarc::lzh {

// damage() of an archive whose members are whole but whose end-of-archive
// byte is missing.
inline constexpr const char* kEndsBeforeEndMark = "the archive ends before its end mark; it may be cut short";

// Takes a member's bytes; false stops (a host error on the way out).
using UnpackedSink = std::function<bool(std::span<const std::uint8_t>)>;

class ArchiveReader {
public:
    // Nothing with errno in `error` when the file cannot be opened.
    static std::optional<ArchiveReader> Open(const std::filesystem::path& path, int& error);
    ArchiveReader(ArchiveReader&&) noexcept;
    ArchiveReader& operator=(ArchiveReader&&) = delete;
    ~ArchiveReader();

    const std::vector<HeaderRead>& members() const { return members_; }
    // Empty when the archive ended properly; else what is wrong after the
    // last member listed.
    const std::string& damage() const { return damage_; }
    // damage() is a header of a level we do not read, not damage.
    bool unsupported() const { return unsupported_; }
    // The stored name of the member whose header or data is damaged, when known.
    const std::string& damaged_member() const { return damaged_member_; }
    // Empty when the first header stands where it should; else what was
    // skipped to find it (damaged bytes, not a self-extractor's program).
    const std::string& skipped() const { return skipped_; }
    std::uint64_t size() const { return size_; }

    // The member's data, unpacked; the caller compares length and CRC.
    UnpackResult Unpack(const HeaderRead& member, const UnpackedSink& sink) const;
    // Bytes [offset, offset + length) as they are in the file.
    bool CopyBytes(std::uint64_t offset, std::uint64_t length, const UnpackedSink& sink) const;
    // The same from the member's packed bytes read already (with those of
    // its neighbours, in one read), as Read gave them.
    UnpackResult UnpackFrom(const HeaderRead& member, std::span<const std::uint8_t> packed,
                            const UnpackedSink& sink) const;
    // Up to buffer.size() bytes at `offset`; fewer only at the end of the
    // file or on an error. Safe on several threads at once.
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> buffer) const { return ReadAt(offset, buffer); }

private:
    friend class MemberData;
    ArchiveReader(int fd, std::uint64_t size);
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<HeaderRead> members_;
    std::string damage_;
    std::string damaged_member_;
    bool unsupported_ = false;
    std::string skipped_;
};

}  // namespace zkarc::lzh
