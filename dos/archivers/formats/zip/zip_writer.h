#pragma once
// A new archive written member after member, in one pass: local header,
// data, and at the end the central directory. The sizes and the CRC are
// known when a member's data is through, so its local header is filled in
// then (where it still lies in the output buffer, or by pwrite) and no data
// descriptor follows the data. Zip64 records go in only where a size, an
// offset or the count needs them.
//
// Names: one that code page 437 holds is stored in CP437 (made on MS-DOS,
// the DOS attribute byte as the external attributes), with an Info-ZIP
// Unicode Path field (0x7075) when it goes beyond ASCII; any other is
// stored in UTF-8 with the UTF-8 flag, made on Unix, the Unix mode above
// the DOS attributes.
//
// The file is written unnamed (or under a name that carries its owner) and
// renamed into place by Commit; until then nothing appears under the path.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkarc::zip {

struct NewMember {
    std::string name;  // UTF-8, '/'-separated
    std::uint64_t size = 0;
    std::uint32_t dos_datetime = 0;
    std::uint8_t dos_attributes = 0;
};

class ArchiveWriter {
public:
    // Nothing, with the reason, when no file can be made beside `path`.
    static std::unique_ptr<ArchiveWriter> Create(const std::string& path, std::string& error);
    ~ArchiveWriter();  // without Commit the file goes
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // A member's local header; its data follows through Append.
    bool Begin(const NewMember& member, std::string& error);
    bool Append(const std::uint8_t* data, std::size_t size);
    // What was appended since Begin is dropped (the member is stored instead).
    void Rewind();
    // The member is complete: `method` 0 or 8, the CRC-32 of its content.
    bool End(std::uint16_t method, std::uint32_t crc, std::string& error);
    // The member begun is left out.
    void Drop();
    std::uint64_t count() const { return count_; }
    // The central directory and the end records; the file renamed over `path`.
    bool Commit(std::string& error);

private:
    ArchiveWriter() = default;
    bool Flush();
    bool Put(const std::uint8_t* data, std::size_t size);
    bool Patch(std::uint64_t at, const std::uint8_t* data, std::size_t size);
    std::uint64_t position() const { return flushed_ + buffer_.size(); }

    std::string path_;
    std::string temp_;  // empty while the file has no name
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t flushed_ = 0;   // bytes of the file before the buffer
    std::uint64_t file_end_ = 0;  // how far the file has ever been written
    bool failed_ = false;
    int errno_ = 0;

    // The member under way.
    bool open_ = false;
    std::vector<std::uint8_t> local_;  // its local header as begun
    std::vector<std::uint8_t> central_;
    std::uint64_t header_at_ = 0, data_at_ = 0, size_ = 0;
    bool local_zip64_ = false;

    std::vector<std::uint8_t> directory_;
    std::uint64_t count_ = 0;
};

}  // namespace zkarc::zip
