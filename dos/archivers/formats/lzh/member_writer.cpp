/*
 * Appends a member to an archive in one pass over the output, going back only to overwrite the
 * header. PackMember writes a header without final sizes, streams the packed data after it, falls
 * back to a plain copy if packing fails or gains nothing, then patches the header. Both outputs
 * keep to the same contract: Append writes at Size(), and WriteAt inside the existing bytes leaves
 * the size alone.
 */
#include "dos/archivers/formats/lzh/member_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/header_writer.h"

namespace zkarc::lzh {

bool MemoryOutput::Append(std::span<const std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return true;
}
bool MemoryOutput::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> more) {
    // Writing 4 bytes at offset 8 of 10 grows the vector to 12; a patch that lies inside it
    // changes no size.
    if (offset + more.size() > bytes.size()) bytes.resize(offset + more.size());
    std::copy(more.begin(), more.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}
bool MemoryOutput::Truncate(std::uint64_t size) {
    bytes.resize(size);
    return true;
}

FileOutput::FileOutput(int fd) : fd_(fd) {
    struct stat st {};
    size_ = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool FileOutput::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // The first failure sticks: later writes and truncations fail at once, so error() keeps the
    // errno that started it.
    if (error_ != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so a full disk is reported in its place; error_ must
            // not stay 0 after a failure.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ = std::max(size_, offset + bytes.size());
    return true;
}

bool FileOutput::Append(std::span<const std::uint8_t> bytes) { return WriteAt(size_, bytes); }

bool FileOutput::Truncate(std::uint64_t size) {
    if (error_ != 0) return false;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        error_ = errno;
        return false;
    }
    size_ = size;
    return true;
}

PackResult PackMember(std::span<const std::uint8_t> data, MemberHeader meta, ArchiveOutput& out,
                      const Lh5Options& options) {
    PackResult result;
    meta.original_size = data.size();
    meta.crc = Crc16Of(data);
    meta.method = "-lh5-";
    meta.packed_size = 0;
    meta.level = 1;
    auto placeholder = WriteLevel1Header(meta);
    if (!placeholder) return result;
    const std::uint64_t header_at = out.Size();
    if (!out.Append(*placeholder)) return result;
    const std::uint64_t data_at = out.Size();

    bool packed = false;
    // Empty data skips the encoder, as data.size() - 1 would wrap round to a huge limit, and ends
    // up as a stored member of size 0.
    if (!data.empty()) {
        MemorySource in(data);
        CallSink to([&](const std::uint8_t* bytes, std::size_t n) { return out.Append(std::span(bytes, n)); });
        const CodecResult lh5 = EncodeLh5(in, to, data.size() - 1, options);
        if (lh5.status == CodecStatus::Refused) return result;
        packed = lh5.ok();
        if (packed) meta.packed_size = out.Size() - data_at;
    }
    if (!packed) {
        meta.method = "-lh0-";
        meta.packed_size = data.size();
        // The encoder may have appended part of its output before giving up; it is cut off so that
        // the stored copy starts right behind the header.
        if (!out.Truncate(data_at) || !out.Append(data)) return result;
    }
    auto header = WriteLevel1Header(meta);
    // The data already follows the placeholder, so a longer header would overwrite its start and a
    // shorter one would leave a gap.
    if (!header || header->size() != placeholder->size()) return result;
    if (!out.WriteAt(header_at, *header)) return result;
    result.ok = true;
    result.header = std::move(meta);
    return result;
}

bool CopyRaw(std::span<const std::uint8_t> header_and_data, ArchiveOutput& out) { return out.Append(header_and_data); }

}  // namespace zkarc::lzh
