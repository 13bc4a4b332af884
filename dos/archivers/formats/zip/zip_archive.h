#pragma once
// A ZIP archive. Read: a plainly made archive whose members are all of
// methods decoded here (stored, deflate, shrink, implode, LZMA, zstd, xz),
// none encrypted, is read from our own parse of its central directory and
// local headers, with pread, and libzip is never loaded for it; any other
// (encrypted or bzip2 members, a directory that needs judgement) is opened
// through libzip as well, which decrypts and decodes what only it can.
// Written: a new archive without encryption by our own writer
// (zip_writer.h), member by member as they are made; every change to an
// existing one, and encrypted members, by libzip, which keeps the container
// (central directory, local headers, raw copies of untouched members).
// Every member is checked against its CRC-32, whatever the method.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/archivers/formats/zip/codec.h"
#include "dos/archivers/formats/zip/compressor.h"
#include "dos/archivers/formats/zip/zip_writer.h"

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace zkarc::zip {

struct CentralDirectory;

// A member's name, kept in its archive's store of names (see NameStore):
// valid as long as the archive is. Names hold no NUL.
class MemberName {
public:
    MemberName() = default;
    const char* c_str() const { return text_; }
    std::size_t size() const { return std::char_traits<char>::length(text_); }
    bool empty() const { return text_[0] == '\0'; }
    char back() const { return text_[size() - 1]; }
    operator std::string_view() const { return text_; }
    operator std::string() const { return text_; }
    friend bool operator==(const MemberName& name, std::string_view text) { return std::string_view(name) == text; }
    friend std::ostream& operator<<(std::ostream& out, const MemberName& name);

private:
    friend class NameStore;
    explicit MemberName(const char* text) : text_(text) {}
    const char* text_ = "";
};

// The names of an archive's members end to end in blocks that never move,
// instead of a string of its own for each (100,000 members held as much in
// string headers and heap blocks as in everything else they carry).
class NameStore {
public:
    MemberName Add(std::string_view name);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

struct Member {
    MemberName name;  // UTF-8: CP437 unless the archive declares UTF-8
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint32_t dos_datetime = 0;
    std::uint32_t index = 0;  // libzip's index
    std::uint16_t method = 0;
    std::uint16_t flags = 0;              // general purpose bits that matter to the decoders
    std::uint16_t encryption_method = 0;  // libzip's ZIP_EM_*
    bool is_dir : 1 = false;
    bool encrypted : 1 = false;
    bool aes : 1 = false;  // WinZip AES: its own authentication code checks the data
    // The DOS read-only attribute, or a Unix mode without the owner's write bit.
    bool read_only : 1 = false;
    // Only for an archive read from its local headers (damage() not empty):
    // its data runs past the end of the file.
    bool cut_short : 1 = false;

    // Where its local header lies in the file, when the central directory
    // says so plainly (not in a Zip64 field).
    std::optional<std::uint64_t> header_offset() const {
        return header_plain_ ? std::optional<std::uint64_t>(at_) : std::nullopt;
    }
    // Where its data begins, by that local header as read when the archive
    // was opened.
    std::optional<std::uint64_t> data_at() const {
        return data_delta_ != 0 ? std::optional<std::uint64_t>(at_ + data_delta_) : std::nullopt;
    }
    // Its local header and its stored bytes (salt and code included), when
    // the directory gives its compressed size plainly; 0 otherwise.
    std::uint64_t local_offset() const { return sized_ ? at_ : 0; }
    std::uint64_t raw_size() const { return sized_ ? compressed_size : 0; }
    // For an archive read from its local headers: where its data begins.
    std::uint64_t data_offset() const { return at_; }

private:
    friend class Archive;
    bool header_plain_ : 1 = false;
    bool sized_ : 1 = false;
    std::uint32_t data_delta_ = 0;  // from the local header to the data; 0: not known
    std::uint64_t at_ = 0;          // the local header, or (read from local headers) the data
};

// What OpenForReading says of one piece of an archive split over several
// files (zip -s, or spanned over floppies): none of them is read alone.
inline constexpr const char* kSplitArchive = "a split archive; join its pieces first (`zip -s 0`)";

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
    // Creates the archive when it does not exist; nothing appears under its
    // name before Save. A new archive is written by our own writer (see
    // writer()), unless its members are to be encrypted; an existing one
    // is changed through libzip.
    static std::unique_ptr<Archive> OpenForWriting(const std::string& path, std::string& error);
    ~Archive();  // unsaved changes are discarded; the file stays as it was
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Member>& members() const { return members_; }
    // Empty for a sound archive.
    const std::string& damage() const { return damage_; }
    // The archive comment as text for the screen (UTF-8, lines ended by
    // '\n'), or empty.
    const std::string& comment() const { return comment_; }
    // Index into members() of the member of that name (without regard to
    // ASCII case), if any.
    std::optional<std::size_t> Find(const std::string& name) const;

    // Streams the member's content to the sink and checks its CRC. An
    // encrypted member (traditional PKWARE or WinZip AES) needs the password.
    // Safe to call from several threads at once on an archive opened for
    // reading: they all read the one file opened at OpenForReading (so a
    // member extracted over the archive's own name changes nothing for the
    // rest).
    MemberResult Read(const Member& member, const Sink& sink, const std::string* password = nullptr);

    // Adds a file, or replaces the member at `replace` (an index into
    // members()). The name is stored in CP437 when every character has a
    // CP437 form, otherwise in UTF-8 with the UTF-8 flag. Compressed with
    // deflate, or stored when that is smaller, at Save.
    bool AddFile(const std::string& name, const std::string& host_path, std::uint32_t dos_datetime,
                 std::uint8_t dos_attributes, std::optional<std::size_t> replace, std::string& error);
    // The same for data compressed beforehand (CompressFiles): libzip
    // copies it as it is.
    bool AddPrepared(const std::string& name, std::shared_ptr<const PreparedMember> data, std::uint32_t dos_datetime,
                     std::uint8_t dos_attributes, std::optional<std::size_t> replace, std::string& error);
    bool Delete(std::size_t member, std::string& error);
    // A new archive: its members go straight into the file through this
    // writer, in the order they are made, and Save finishes it. Null for an
    // archive changed through libzip; made by StartWriting.
    bool WritesItself() const { return fresh_; }
    bool StartWriting(std::string& error);
    ArchiveWriter* writer() { return writer_.get(); }
    // Members added from now on are encrypted with this password:
    // traditional PKWARE encryption, or WinZip AES-256 with `aes`. False
    // when libzip cannot write that kind. libzip writes such an archive,
    // new or not (before StartWriting).
    bool EncryptNewMembers(const std::string& password, bool aes);
    // Writes a temporary file and renames it over the archive. On failure
    // the archive is as it was before. An archive left with no member is
    // removed (libzip writes no empty archive).
    bool Save(std::string& error);
    // After a Save: what could not be done to an archive that was written
    // all the same (its names left as libzip wrote them), or empty.
    const std::string& save_note() const { return save_note_; }

private:
    explicit Archive(zip_t* handle);
    void LoadMembers();
    MemberResult ReadPlain(const Member& member, const Sink& sink, const char* password);
    bool AesCodeMatches(const Member& member, const std::string& password) const;
    bool AddSource(const std::string& name, zip_source_t* source, std::int32_t method, std::uint32_t dos_datetime,
                   std::uint8_t dos_attributes, std::optional<std::size_t> replace, std::string& error);
    static std::unique_ptr<Archive> Salvage(int fd);
    static std::unique_ptr<Archive> OpenPlain(int fd, std::uint64_t file_size, std::string& error);
    // libzip's handle of an archive opened for reading, opened when first
    // needed; under zip_mutex_.
    zip_t* Libzip();
    // The offset and length of the member's raw data in fd_, when it can be
    // read straight from the file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> RawData(const Member& member) const;
    // `length` bytes at `offset` through this thread's window onto the file,
    // or nullptr when they cannot be read so.
    const std::uint8_t* Windowed(std::uint64_t offset, std::uint64_t length);
    const std::uint64_t reading_;  // tells this archive's window from another's
    zip_t* zip_ = nullptr;
    bool fresh_ = false;  // new, and written by writer_
    std::unique_ptr<ArchiveWriter> writer_;
    int fd_ = -1;                     // the archive, when opened for reading: read with pread only
    std::uint64_t libzip_start_ = 0;  // where libzip is to see the file begin
    std::uint64_t file_size_ = 0;
    bool salvaged_ = false;  // no central directory: read from the local headers
    std::mutex zip_mutex_;   // libzip's handle serves one thread at a time
    std::string damage_;
    std::string comment_;
    std::vector<Member> members_;
    NameStore names_;  // members_' names
    std::string path_;
    std::string save_note_;
    std::set<std::string> dos_names_;  // to be stored in CP437 with a Unicode Path field
    std::string password_;             // for members added; never written anywhere
    std::uint16_t encryption_ = 0;
    static std::string FoldCase(const std::string& name);
    mutable std::unordered_map<std::string, std::size_t> by_name_;
    mutable bool index_dirty_ = true;
};

}  // namespace zkarc::zip
