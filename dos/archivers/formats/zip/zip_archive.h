#pragma once
// A ZIP archive: libzip keeps the container (central directory, local
// headers, raw copies of untouched members); the member data is decoded by
// libzip for stored, deflated and bzip2 members and by our own decoders for
// shrink and implode (fed the raw data). Every member is checked against its
// CRC-32, whatever the method.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/archivers/formats/zip/codec.h"
#include "dos/archivers/formats/zip/compressor.h"

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace zkarc::zip {

struct Member {
    std::uint64_t index = 0;     // libzip's index
    std::string name;            // UTF-8: CP437 unless the archive declares UTF-8
    bool is_dir = false;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;     // general purpose bits that matter to the decoders
    bool encrypted = false;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint32_t dos_datetime = 0;
    // Only for an archive read from its local headers (damage() not empty).
    std::uint64_t data_offset = 0;
    bool cut_short = false;
    // Where its local header lies in the file, when the central directory
    // says so plainly (not in a Zip64 field).
    std::optional<std::uint64_t> header_offset;
};

// A member failed, or the archive as a whole cannot be used.
enum class MemberStatus { Ok, Damaged, Unsupported, WriteFailed };
struct MemberResult {
    MemberStatus status = MemberStatus::Ok;
    std::string message;  // "CRC error", "unsupported method (Reduced2)", ...
};

// "Stored", "Shrunk", "Implode", "Deflated", ...
std::string MethodName(std::uint16_t method);

class Archive {
public:
    // Nothing, with the reason in `error`, when the file is no usable ZIP.
    // An archive whose central directory is gone is read from its local
    // headers, as far as it goes; damage() then says so.
    static std::unique_ptr<Archive> OpenForReading(const std::string& path, std::string& error);
    // Creates the archive when it does not exist; nothing is written before Save.
    static std::unique_ptr<Archive> OpenForWriting(const std::string& path, std::string& error);
    ~Archive();  // unsaved changes are discarded; the file stays as it was
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Member>& members() const { return members_; }
    // Empty for a sound archive.
    const std::string& damage() const { return damage_; }
    // Index into members() of the member of that name (without regard to
    // ASCII case), if any.
    std::optional<std::size_t> Find(const std::string& name) const;

    // Streams the member's content to the sink and checks its CRC. Safe to
    // call from several threads at once on an archive opened for reading:
    // they all read the one file opened at OpenForReading (so a member
    // extracted over the archive's own name changes nothing for the rest).
    MemberResult Read(const Member& member, const Sink& sink);

    // Adds a file, or replaces the member at `replace` (an index into
    // members()). The name is stored in CP437 when every character has a
    // CP437 form, otherwise in UTF-8 with the UTF-8 flag. Compressed with
    // deflate, or stored when that is smaller, at Save.
    bool AddFile(const std::string& name, const std::string& host_path,
                 std::uint32_t dos_datetime, std::uint8_t dos_attributes,
                 std::optional<std::size_t> replace, std::string& error);
    // The same for data compressed beforehand (CompressFiles): libzip
    // copies it as it is.
    bool AddPrepared(const std::string& name, std::shared_ptr<const PreparedMember> data,
                     std::uint32_t dos_datetime, std::uint8_t dos_attributes,
                     std::optional<std::size_t> replace, std::string& error);
    bool Delete(std::size_t member, std::string& error);
    // Writes a temporary file and renames it over the archive. On failure
    // the archive is as it was before. An archive left with no member is
    // removed (libzip writes no empty archive).
    bool Save(std::string& error);

private:
    explicit Archive(zip_t* handle);
    void LoadMembers();
    bool AddSource(const std::string& name, zip_source_t* source, std::int32_t method,
                   std::uint32_t dos_datetime, std::uint8_t dos_attributes,
                   std::optional<std::size_t> replace, std::string& error);
    static std::unique_ptr<Archive> Salvage(int fd);
    // The offset and length of the member's raw data in fd_, when it can be
    // read straight from the file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> RawData(const Member& member) const;
    zip_t* zip_ = nullptr;
    int fd_ = -1;            // the archive, when opened for reading: read with pread only
    std::uint64_t file_size_ = 0;
    bool salvaged_ = false;  // no central directory: read from the local headers
    std::mutex zip_mutex_;   // libzip's handle serves one thread at a time
    std::string damage_;
    std::vector<Member> members_;
    static std::string FoldCase(const std::string& name);
    mutable std::unordered_map<std::string, std::size_t> by_name_;
    mutable bool index_dirty_ = true;
};

}  // namespace zkarc::zip
