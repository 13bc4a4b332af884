#pragma once
// Reading member headers of levels 0, 1 and 2, and walking an archive from
// one member to the next. Our own reader rather than liblhasa's: it keeps
// the names as the archive's bytes (liblhasa lower-cases all-capital DOS
// names and rewrites separators), knows exactly where each member's data
// lies, and tells the end of an archive from a damaged one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "dos/archivers/formats/lzh/member_header.h"

namespace zkarc::lzh {

// Reads up to buffer.size() bytes at an offset of the archive; fewer only at its end.
using ArchiveBytes = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

struct HeaderRead {
    enum class Status {
        Member,   // header holds the member; data_offset where its data begins
        End,      // the end-of-archive byte, or the end of the file
        Damaged,  // why says what; nothing after this point can be trusted
        // A header level this reader does not know (why says which): not
        // damage, but where the members after it begin cannot be known.
        Unsupported,
    } status = Status::End;
    MemberHeader header;
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t next_offset = 0;  // where the next header begins
    std::string why;
};

// The header at offset; archive_size bounds every field that points forward.
HeaderRead ReadHeaderAt(const ArchiveBytes& bytes, std::uint64_t archive_size, std::uint64_t offset);

// Where the first header lies: 0 for a plain archive, after the program of
// a self-extracting one (searched in its first 64 KiB), or nothing.
std::uint64_t FirstHeaderOffset(const ArchiveBytes& bytes, std::uint64_t archive_size);

}  // namespace zkarc::lzh
