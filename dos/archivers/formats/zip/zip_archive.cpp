#include "dos/archivers/formats/zip/zip_archive.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <initializer_list>
#include <limits>
#include <ostream>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <utility>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/read_at.h"
#include "dos/archivers/formats/zip/central_directory.h"
#include "dos/archivers/formats/zip/dos_names.h"
#include "dos/archivers/formats/zip/local_headers.h"
#include "dos/archivers/formats/zip/member_ranges.h"
#include "dos/archivers/formats/zip/signatures.h"
#include "dos/drives/cp437.h"
#include "dos/drives/owned_temp.h"

// libzip asks OpenSSL for random bytes: the salt and check bytes of members
// it encrypts (and the letters of a temporary file's name, where it names
// one itself). Setting up
// OpenSSL's generator and tearing it down at exit took a fifth of a small
// pkzip run; the kernel's generator (getrandom, which waits until it is
// seeded) gives bytes of the same quality at once. This definition stands
// in for libcrypto's, which libzip reaches by name.
extern "C" int RAND_bytes(unsigned char* buffer, int count) {
    std::size_t filled = 0;
    while (count > 0 && filled < static_cast<std::size_t>(count)) {
        const ssize_t got = ::getrandom(buffer + filled, static_cast<std::size_t>(count) - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 1;
}

namespace zkarc::zip {
namespace {

// What a central directory entry and a local header both record of a
// member, the same way.
template <typename Record>
void TakeRecordFields(const Record& record, Member& member) {
    member.method = record.method;
    member.flags = record.flags;
    member.size = record.size;
    member.compressed_size = record.compressed_size;
    member.crc = record.crc;
    member.dos_datetime = record.dos_datetime;
}

// What zip_source_make_command_bitmap gives, without a call into libzip (a
// variadic function cannot be handed on by the loader).
zip_int64_t Commands(std::initializer_list<zip_source_cmd_t> commands) {
    zip_int64_t bitmap = 0;
    for (const zip_source_cmd_t command : commands) bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
    return bitmap;
}

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kLocalSize = 30;

// Small members lie close together: one read of a window of the file
// brings in the data of many, where a read for each cost more in system
// calls than the members took to check.
constexpr std::size_t kWindow = 64 * 1024;
constexpr std::uint64_t kWindowedUpTo = 64 * 1024;

// Left unfilled: a thread that only ever sees small members touches the
// first pages of each and no more.
struct ChunkBuffer {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
    std::uint8_t* data() { return bytes.get(); }
    static constexpr std::size_t size() { return kReadChunk; }
};
// Buffers are kept for the thread's life: fresh ones for each of many small
// members cost more in page faults than the members take to inflate.
struct ReadBuffers {
    ChunkBuffer input;
    ChunkBuffer output;
    std::uint64_t window_of = 0;  // the reading of an archive the window holds bytes of
    std::uint64_t window_start = 0;
    std::vector<std::uint8_t> window;
};
ReadBuffers& ThreadBuffers() {
    thread_local ReadBuffers buffers;
    return buffers;
}

// libzip reading through a copy of our descriptor: the same open file, so
// what happens to the name afterwards does not matter. The copy shares the
// file position, which only libzip uses (we read with pread).
zip_t* OpenWithLibzip(int fd, std::uint64_t start, int& code) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        code = ZIP_ER_OPEN;
        return nullptr;
    }
    std::FILE* file = ::fdopen(copy, "rb");
    if (file == nullptr) {
        ::close(copy);
        code = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, start, -1, &error);
    zip_t* handle = nullptr;
    if (source == nullptr) {
        std::fclose(file);
    } else {
        handle = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (handle == nullptr) zip_source_free(source);
    }
    if (handle == nullptr) code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return handle;
}

class ZipFileSource final : public ByteSource {
public:
    explicit ZipFileSource(zip_file_t* file) : file_(file) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        zip_int64_t got = zip_fread(file_, buffer, size);
        if (got < 0) error_ = zip_file_strerror(file_);
        return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
    }
    std::string error() const { return error_; }

private:
    zip_file_t* file_;
    std::string error_ = "read error";
};

// The raw data of a member straight from the file.
class FileRangeSource final : public ByteSource {
public:
    FileRangeSource(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), left_(length) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        if (count == 0) return 0;
        ssize_t got;
        do {
            got = ::pread(fd_, buffer, count, static_cast<off_t>(offset_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        offset_ += static_cast<std::uint64_t>(got);
        left_ -= static_cast<std::uint64_t>(got);
        return got;
    }

private:
    int fd_;
    std::uint64_t offset_, left_;
};

// Bytes already in memory.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, left_);
        if (count > 0) std::memcpy(buffer, data_, count);
        data_ += count;
        left_ -= count;
        return static_cast<std::ptrdiff_t>(count);
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

// Each archive opened for reading in this run, told apart from one opened
// later at the same address.
std::atomic<std::uint64_t> readings{0};

MemberResult CopyStored(ByteSource& source, const Sink& sink, ChunkBuffer& buffer) {
    for (;;) {
        std::ptrdiff_t got = source.Read(buffer.data(), buffer.size());
        if (got < 0) return {MemberStatus::Damaged, "read error"};
        if (got == 0) return {};
        if (!sink(buffer.data(), static_cast<std::size_t>(got))) return {MemberStatus::WriteFailed, "write failed"};
    }
}

MemberResult Inflate(ByteSource& source, const Sink& sink, ChunkBuffer& input, ChunkBuffer& output) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return {MemberStatus::Damaged, "out of memory"};
    bool input_ended = false;
    MemberResult result;
    for (;;) {
        if (stream.avail_in == 0 && !input_ended) {
            std::ptrdiff_t got = source.Read(input.data(), input.size());
            if (got < 0) {
                result = {MemberStatus::Damaged, "read error"};
                break;
            }
            input_ended = got == 0;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        int code = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = output.size() - stream.avail_out;
        if (produced > 0 && !sink(output.data(), produced)) {
            result = {MemberStatus::WriteFailed, "write failed"};
            break;
        }
        if (code == Z_STREAM_END) break;
        // No progress without more input, and there is none.
        if (code == Z_BUF_ERROR && input_ended && stream.avail_in == 0) {
            result = {MemberStatus::Damaged, "data ends early"};
            break;
        }
        if (code != Z_OK && code != Z_BUF_ERROR) {
            result = {MemberStatus::Damaged, "bad deflate data"};
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

// Nothing in `error` when the members lie one after another; names that
// differ from their local headers' go into `damage`.
void JudgeRanges(const MemberRanges& ranges, std::string& error, std::string* damage) {
    error = ranges.refusal;
    if (damage == nullptr || ranges.renamed.empty()) return;
    constexpr std::size_t kShown = 3;
    *damage = "names differ between the directory and the members' own headers: ";
    for (std::size_t i = 0; i < ranges.renamed.size() && i < kShown; ++i) {
        if (i > 0) *damage += ", ";
        *damage += ranges.renamed[i];
    }
    if (ranges.renamed.size() > kShown) *damage += " and " + std::to_string(ranges.renamed.size() - kShown) + " more";
}

void CheckRanges(int fd, const CentralDirectory& directory, std::string& error, std::string* damage,
                 std::vector<std::uint64_t>* data_at = nullptr) {
    if (directory.entries.empty()) return;
    MemberRanges ranges = CheckMemberRanges(fd, directory);
    JudgeRanges(ranges, error, damage);
    if (data_at != nullptr) *data_at = std::move(ranges.data_at);
}

void CheckRanges(const std::string& path, const CentralDirectory& directory, std::string& error, std::string* damage) {
    if (directory.entries.empty()) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    CheckRanges(fd, directory, error, damage);
    ::close(fd);
}

// A name is shown on terminals and becomes a host name: control characters
// in it would reach the terminal as commands. They become what a DOS screen
// showed for those bytes (code page 437's glyphs, as names without a
// declared encoding get anyway); NUL and the C1 controls become '?'.
std::string Printable(const std::string& utf8) {
    bool clean = std::none_of(utf8.begin(), utf8.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || byte == 0xC2;
    });
    if (clean) return utf8;
    std::string out;
    for (char32_t c : dos::DecodeUtf8(utf8)) {
        if (c == 0) {
            c = U'?';
        } else if (c < 0x20 || c == 0x7F) {
            c = dos::kCp437ToUnicode[c];
        } else if (c >= 0x80 && c < 0xA0) {
            c = U'?';
        }
        dos::AppendUtf8(out, c);
    }
    return out;
}

constexpr std::uint8_t kHostDos = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMac = 19;

// The name as the host shows it. Declared UTF-8 (the flag, or a Unicode
// Path field) is taken as it is. Without a declaration a name is code page
// 437, as DOS wrote it; but an archive made on Unix keeps the names in the
// bytes its system used, UTF-8 today (Info-ZIP's zip sets neither the flag
// nor the field), so there valid UTF-8 stays UTF-8.
std::string NameOf(const std::string& raw, std::uint16_t flags, const std::string& unicode_name,
                   std::uint8_t made_by_host) {
    if ((flags & kFlagUtf8) != 0 && IsValidUtf8(raw)) return Printable(raw);
    if (!unicode_name.empty() && IsValidUtf8(unicode_name)) return Printable(unicode_name);
    if ((made_by_host == kHostUnix || made_by_host == kHostMac) && IsValidUtf8(raw)) return Printable(raw);
    return Printable(dos::Cp437ToUtf8(raw));
}

// No flag tells a comment's encoding: UTF-8 when it is valid UTF-8 (a
// comment made on Linux), else code page 437. Line ends (CR LF, a lone CR,
// the CR CR LF of a comment typed into Info-ZIP's zip) become '\n'; the
// other control characters are shown as the DOS screen showed them, so none
// reaches the terminal as a command.
std::string CommentText(std::string_view raw) {
    std::string text = IsValidUtf8(raw) ? std::string(raw) : dos::Cp437TextToUtf8(raw);
    std::string out;
    const std::u32string characters = dos::DecodeUtf8(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        char32_t c = characters[i];
        if (c == U'\r') {
            std::size_t next = i;
            while (next < characters.size() && characters[next] == U'\r') ++next;
            if (next < characters.size() && characters[next] == U'\n') ++next;
            i = next - 1;
            c = U'\n';
        } else if (c == 0 || (c >= 0x80 && c < 0xA0)) {
            c = U'?';
        } else if ((c < 0x20 && c != U'\n' && c != U'\t') || c == 0x7F) {
            c = dos::kCp437ToUnicode[c];
        }
        dos::AppendUtf8(out, c);
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// The first piece of a split archive begins with the spanning signature
// PK 07 08 and holds no central directory of its own.
bool StartsSplit(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t head[4] = {};
    const bool split =
        ::pread(fd, head, sizeof head, 0) == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 7 && head[3] == 8;
    ::close(fd);
    return split;
}

}  // namespace

std::string MethodName(std::uint16_t method) {
    switch (method) {
        case 0: return "Stored";
        case 1: return "Shrunk";
        case 2:
        case 3:
        case 4:
        case 5: return "Reduced" + std::to_string(method - 1);
        case 6: return "Implode";
        case 8: return "Deflated";
        case 9: return "Deflat64";
        case 10: return "Terse";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 93: return "Zstd";
        case 95: return "XZ";
        case 98: return "PPMd";
        default: return "Unk:" + std::to_string(method);
    }
}

std::ostream& operator<<(std::ostream& out, const MemberName& name) { return out << name.c_str(); }

MemberName NameStore::Add(std::string_view name) {
    const std::size_t need = name.size() + 1;
    if (need > left_) {
        constexpr std::size_t kBlock = 64 * 1024;
        const std::size_t size = std::max(kBlock, need);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        left_ = size;
    }
    char* text = free_;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    free_ += need;
    left_ -= need;
    return MemberName(text);
}

Archive::Archive(zip_t* handle) : reading_(readings.fetch_add(1, std::memory_order_relaxed) + 1), zip_(handle) {}

Archive::~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Archive> Archive::OpenForReading(const std::string& path, std::string& error) {
    // Opened once: every reader of this run, on every thread, reads this
    // open file, whatever becomes of its name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        zip_error_t reason;
        zip_error_init(&reason);
        zip_error_set(&reason, errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN, errno);
        error = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    if (std::unique_ptr<Archive> archive = OpenPlain(fd, static_cast<std::uint64_t>(info.st_size), error)) {
        archive->path_ = path;
        return archive;
    }
    if (!error.empty()) {
        ::close(fd);
        return nullptr;
    }
    CentralDirectory directory = ReadCentralDirectory(fd);
    int code = 0;
    zip_t* handle = OpenWithLibzip(fd, 0, code);
    std::uint64_t libzip_start = 0;
    if (handle == nullptr && directory.prefix > 0) {
        // libzip counts offsets from the start of the file; read it from
        // where the archive begins instead.
        int ignored = 0;
        handle = OpenWithLibzip(fd, directory.prefix, ignored);
        libzip_start = directory.prefix;
    }
    if (handle == nullptr) {
        if (code == ZIP_ER_MULTIDISK || StartsSplit(path)) {
            ::close(fd);
            error = kSplitArchive;
            return nullptr;
        }
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS || code == ZIP_ER_EOF) {
            if (auto salvaged = Salvage(fd)) return salvaged;
        }
        ::close(fd);
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        error = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return nullptr;
    }
    std::string renamed;
    std::vector<std::uint64_t> data_at;
    CheckRanges(fd, directory, error, &renamed, &data_at);
    if (!error.empty()) {
        zip_discard(handle);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new Archive(handle));
    archive->fd_ = fd;
    archive->libzip_start_ = libzip_start;
    archive->file_size_ = static_cast<std::uint64_t>(info.st_size);
    archive->damage_ = renamed;
    archive->LoadMembers();
    int comment_length = 0;
    if (const char* comment = zip_get_archive_comment(handle, &comment_length, ZIP_FL_ENC_RAW)) {
        archive->comment_ = CommentText(std::string_view(comment, static_cast<std::size_t>(comment_length)));
    }
    const std::vector<CentralEntry>& central = directory.entries;
    for (auto& member : archive->members_) {
        if (member.index >= central.size()) continue;
        const CentralEntry& entry = central[member.index];
        // libzip gives the name of a Unicode Path field in place of the
        // header's own.
        const char* raw = zip_get_name(handle, member.index, ZIP_FL_ENC_RAW);
        if (raw == nullptr || (entry.raw_name != raw && entry.unicode_name != raw)) continue;
        member.flags = entry.flags;
        member.encrypted = (entry.flags & kFlagEncrypted) != 0;
        member.name = archive->names_.Add(NameOf(entry.raw_name, entry.flags, entry.unicode_name, entry.made_by_host));
        // The stored DOS time itself: through libzip's time_t it could move
        // by an hour around a change of summer time.
        member.dos_datetime = entry.dos_datetime;
        member.at_ = directory.prefix + entry.local_offset;
        if (entry.local_offset != 0xFFFFFFFFu) {
            member.header_plain_ = true;
            if (member.index < data_at.size() && data_at[member.index] != 0) {
                member.data_delta_ = static_cast<std::uint32_t>(data_at[member.index] - member.at_);
            }
        }
        // The raw size is the compressed size libzip gives, where the
        // directory says it plainly.
        member.sized_ = entry.compressed_size != 0xFFFFFFFFu && entry.compressed_size == member.compressed_size;
    }
    archive->path_ = path;
    return archive;
}

// An archive whose directory is plainly well made and whose members are
// all of methods decoded here, none encrypted, each with its local header
// where the directory says and its data inside the file, is read without
// libzip: the directory as read here says all that libzip's open would.
// The members are made as the directory is read, with no table of its
// entries beside them. Anything else is left to libzip (nothing, with
// `error` empty). Takes fd when it returns an archive.
std::unique_ptr<Archive> Archive::OpenPlain(int fd, std::uint64_t file_size, std::string& error) {
    std::unique_ptr<Archive> archive(new Archive(nullptr));
    std::vector<Member>& members = archive->members_;
    // Names as the directory stores them, for the members shown by another
    // name: their local headers are checked against these.
    NameStore raw_store;
    std::vector<std::pair<std::size_t, MemberName>> raw_names;
    const CentralDirectory directory = ReadCentralDirectory(
        fd,
        [&](const CentralEntry& entry) {
            const bool decoded_here = entry.method == 0 || entry.method == 8 || FindCodec(entry.method) != nullptr;
            if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || !decoded_here) return false;
            if (members.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
            Member member;
            member.index = static_cast<std::uint32_t>(members.size());
            const std::string shown = NameOf(entry.raw_name, entry.flags, entry.unicode_name, entry.made_by_host);
            member.name = archive->names_.Add(shown);
            if (shown != entry.raw_name) raw_names.emplace_back(members.size(), raw_store.Add(entry.raw_name));
            // A folder by the name libzip would give it: a valid Unicode Path
            // field's before the header's own.
            const std::string& plain =
                !entry.unicode_name.empty() && IsValidUtf8(entry.unicode_name) ? entry.unicode_name : entry.raw_name;
            member.is_dir = !plain.empty() && plain.back() == '/';
            TakeRecordFields(entry, member);
            const std::uint32_t mode = entry.external_attributes >> 16;
            member.read_only = entry.made_by_host == kHostUnix && mode != 0 ? (mode & 0200) == 0
                                                                            : (entry.external_attributes & 0x01) != 0;
            member.at_ = entry.local_offset;  // the prefix is added below, once it is known
            member.header_plain_ = true;
            member.sized_ = true;
            members.push_back(member);
            return true;
        },
        [&](std::size_t count) { members.reserve(count); });
    if (!directory.well_formed) return nullptr;
    for (Member& member : members) member.at_ += directory.prefix;
    auto raw_name = [&](std::size_t i) -> std::string_view {
        auto named = std::lower_bound(raw_names.begin(), raw_names.end(), i,
                                      [](const auto& entry, std::size_t index) { return entry.first < index; });
        return named != raw_names.end() && named->first == i ? std::string_view(named->second)
                                                             : std::string_view(members[i].name);
    };
    std::string renamed;
    const MemberRanges ranges = CheckMemberRanges(
        fd, directory.start, members.size(),
        [&](std::size_t i) {
            return PlacedMember{members[i].at_, members[i].compressed_size, raw_name(i)};
        },
        [&](std::size_t i, std::uint64_t at) {
            members[i].data_delta_ = static_cast<std::uint32_t>(at - members[i].at_);
        });
    JudgeRanges(ranges, error, &renamed);
    if (!error.empty()) return nullptr;
    for (const Member& member : members) {
        const std::optional<std::uint64_t> data = member.data_at();
        if (!data || *data > file_size || member.compressed_size > file_size - *data) return nullptr;
    }
    archive->fd_ = fd;
    archive->libzip_start_ = directory.prefix;
    archive->file_size_ = file_size;
    archive->damage_ = std::move(renamed);
    archive->comment_ = CommentText(directory.comment);
    return archive;
}

zip_t* Archive::Libzip() {
    if (zip_ == nullptr && !salvaged_ && fd_ >= 0) {
        int ignored = 0;
        zip_ = OpenWithLibzip(fd_, libzip_start_, ignored);
    }
    return zip_;
}

// Takes fd when it returns an archive.
std::unique_ptr<Archive> Archive::Salvage(int fd) {
    std::vector<LocalEntry> entries = ScanLocalHeaders(fd);
    if (entries.empty()) return nullptr;
    std::unique_ptr<Archive> archive(new Archive(nullptr));
    archive->fd_ = fd;
    archive->salvaged_ = true;
    archive->damage_ = "no central directory (cut short or damaged); members read from their own headers";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LocalEntry& entry = entries[i];
        Member member;
        member.index = static_cast<std::uint32_t>(i);
        member.name = archive->names_.Add(NameOf(entry.raw_name, entry.flags, entry.unicode_name, kHostDos));
        member.is_dir = !member.name.empty() && member.name.back() == '/';
        TakeRecordFields(entry, member);
        member.encrypted = (entry.flags & kFlagEncrypted) != 0;
        member.at_ = entry.data_offset;
        member.cut_short = entry.cut_short;
        archive->members_.push_back(std::move(member));
    }
    return archive;
}

namespace {

// The archive as libzip writes it: read through libzip's own file source,
// written to a new file beside it whose name carries its owner (so a run
// killed while saving leaves a file the next run can tell is abandoned),
// renamed over the archive when whole.
class OwnedSaveSource {
public:
    static zip_source_t* Create(const std::string& path, zip_error_t* error) {
        zip_source_t* inner = zip_source_file_create(path.c_str(), 0, -1, error);
        if (inner == nullptr) return nullptr;
        auto* state = new OwnedSaveSource(path, inner);
        zip_source_t* outer = zip_source_function_create(Call, state, error);
        if (outer == nullptr) delete state;
        return outer;
    }

private:
    OwnedSaveSource(const std::string& path, zip_source_t* inner) : path_(path), inner_(inner) {
        zip_error_init(&error_);
    }
    ~OwnedSaveSource() {
        Rollback();
        zip_source_free(inner_);
        zip_error_fini(&error_);
    }

    zip_int64_t InnerFailed() {
        zip_error_t* inner = zip_source_error(inner_);
        zip_error_set(&error_, zip_error_code_zip(inner), zip_error_code_system(inner));
        return -1;
    }
    zip_int64_t Failed(int zip_code) {
        zip_error_set(&error_, zip_code, errno);
        return -1;
    }
    void Rollback() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    static zip_int64_t Call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<OwnedSaveSource*>(state);
        return self->Do(data, length, command);
    }

    zip_int64_t Do(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: return zip_source_open(inner_) < 0 ? InnerFailed() : 0;
            case ZIP_SOURCE_READ: {
                const zip_int64_t got = zip_source_read(inner_, data, length);
                return got < 0 ? InnerFailed() : got;
            }
            case ZIP_SOURCE_CLOSE: zip_source_close(inner_); return 0;
            case ZIP_SOURCE_SEEK: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
                if (args == nullptr) return -1;
                return zip_source_seek(inner_, args->offset, args->whence) < 0 ? InnerFailed() : 0;
            }
            case ZIP_SOURCE_TELL: {
                const zip_int64_t at = zip_source_tell(inner_);
                return at < 0 ? InnerFailed() : at;
            }
            case ZIP_SOURCE_STAT: {
                auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
                if (stat == nullptr) return -1;
                return zip_source_stat(inner_, stat) < 0 ? InnerFailed() : static_cast<zip_int64_t>(sizeof *stat);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_BEGIN_WRITE: {
                Rollback();
                const std::size_t slash = path_.find_last_of('/');
                const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
                const std::string name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
                // The old archive's mode, or a new file's, taken before the
                // temporary file is made beside it.
                const mode_t mode = dos::ReplacementMode(path_);
                fd_ = dos::CreateOwnedTemp(folder, name, temp_, 0600);
                if (fd_ < 0) return Failed(ZIP_ER_TMPOPEN);
                ::fchmod(fd_, mode);
                return 0;
            }
            case ZIP_SOURCE_WRITE: {
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                for (zip_uint64_t done = 0; done < length;) {
                    const ssize_t n = ::write(fd_, bytes + done, length - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return Failed(ZIP_ER_WRITE);
                    done += static_cast<zip_uint64_t>(n);
                }
                return static_cast<zip_int64_t>(length);
            }
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
                if (args == nullptr) return -1;
                const int whence = args->whence == SEEK_SET ? SEEK_SET : args->whence == SEEK_CUR ? SEEK_CUR : SEEK_END;
                return ::lseek(fd_, static_cast<off_t>(args->offset), whence) < 0 ? Failed(ZIP_ER_SEEK) : 0;
            }
            case ZIP_SOURCE_TELL_WRITE: {
                const off_t at = ::lseek(fd_, 0, SEEK_CUR);
                return at < 0 ? Failed(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
            }
            case ZIP_SOURCE_COMMIT_WRITE: {
                const int fd = std::exchange(fd_, -1);
                if (::close(fd) != 0) return Failed(ZIP_ER_WRITE);
                if (::rename(temp_.c_str(), path_.c_str()) != 0) return Failed(ZIP_ER_RENAME);
                temp_.clear();
                return 0;
            }
            case ZIP_SOURCE_ROLLBACK_WRITE: Rollback(); return 0;
            case ZIP_SOURCE_REMOVE:
                if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return Failed(ZIP_ER_REMOVE);
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return Commands({ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                 ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                 ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                                 ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE});
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    std::string path_, temp_;
    zip_source_t* inner_;
    int fd_ = -1;
    zip_error_t error_;
};

}  // namespace

// libzip's handle on the archive at `path`, created when missing, saved
// through OwnedSaveSource.
static zip_t* OpenWithLibzipForWriting(const std::string& path, std::string& error) {
    zip_error_t opening;
    zip_error_init(&opening);
    zip_t* handle = nullptr;
    if (zip_source_t* source = OwnedSaveSource::Create(path, &opening)) {
        handle = zip_open_from_source(source, ZIP_CREATE, &opening);
        if (handle == nullptr) zip_source_free(source);
    }
    if (handle == nullptr) {
        // The message zip_open would give.
        zip_error_t reason;
        zip_error_init_with_code(&reason, zip_error_code_zip(&opening));
        error = zip_error_strerror(&reason);
        zip_error_fini(&reason);
    }
    zip_error_fini(&opening);
    return handle;
}

std::unique_ptr<Archive> Archive::OpenForWriting(const std::string& path, std::string& error) {
    // What killed runs left beside the archive goes first.
    const std::size_t slash = path.find_last_of('/');
    dos::SweepOwnedTemps(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        // A new archive needs none of libzip (nor its loading).
        std::unique_ptr<Archive> archive(new Archive(nullptr));
        archive->fresh_ = true;
        archive->path_ = path;
        return archive;
    }
    zip_t* handle = OpenWithLibzipForWriting(path, error);
    if (handle == nullptr) return nullptr;
    // libzip would copy every overlapping member in full into the new archive.
    CentralDirectory directory = ReadCentralDirectory(path);
    CheckRanges(path, directory, error, nullptr);
    if (!error.empty()) {
        zip_discard(handle);
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new Archive(handle));
    archive->LoadMembers();
    std::vector<CentralEntry> central = std::move(directory.entries);
    for (auto& member : archive->members_) {
        if (member.index >= central.size()) continue;
        const CentralEntry& entry = central[member.index];
        member.name = archive->names_.Add(NameOf(entry.raw_name, entry.flags, entry.unicode_name, entry.made_by_host));
        member.dos_datetime = entry.dos_datetime;
        // libzip reads the field's name and writes it back flagged UTF-8.
        if (!entry.unicode_name.empty() && (entry.flags & kFlagUtf8) == 0) archive->dos_names_.insert(member.name);
    }
    archive->path_ = path;
    return archive;
}

// Names as libzip understands them; OpenForReading puts the CP437 names
// right where the central directory says they have no declared encoding.
void Archive::LoadMembers() {
    members_.clear();
    index_dirty_ = true;
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    members_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &stat) != 0) continue;
        Member member;
        member.index = static_cast<std::uint32_t>(i);
        member.name = names_.Add(stat.name != nullptr ? stat.name : "");
        member.is_dir = !member.name.empty() && member.name.back() == '/';
        member.method = stat.comp_method;
        member.encrypted = stat.encryption_method != ZIP_EM_NONE;
        member.aes = stat.encryption_method == ZIP_EM_AES_128 || stat.encryption_method == ZIP_EM_AES_192 ||
                     stat.encryption_method == ZIP_EM_AES_256;
        member.encryption_method = stat.encryption_method;
        member.size = stat.size;
        member.compressed_size = stat.comp_size;
        member.crc = stat.crc;
        member.dos_datetime = DosDateTimeFromUnix(stat.mtime);
        zip_uint8_t host = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip_, member.index, 0, &host, &attributes) == 0) {
            const std::uint32_t mode = attributes >> 16;
            member.read_only = host == ZIP_OPSYS_UNIX && mode != 0 ? (mode & 0200) == 0 : (attributes & 0x01) != 0;
        }
        members_.push_back(std::move(member));
    }
}

std::string Archive::FoldCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Adding thousands of files looks up each name: an index keeps that from
// growing with the square of the count.
std::optional<std::size_t> Archive::Find(const std::string& name) const {
    if (index_dirty_) {
        by_name_.clear();
        for (std::size_t i = members_.size(); i-- > 0;) by_name_[FoldCase(members_[i].name)] = i;
        index_dirty_ = false;
    }
    auto it = by_name_.find(FoldCase(name));
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Archive::RawData(const Member& member) const {
    if (fd_ < 0) return std::nullopt;
    if (salvaged_) return std::make_pair(member.data_offset(), member.compressed_size);
    const std::optional<std::uint64_t> header_offset = member.header_offset();
    if (!header_offset) return std::nullopt;
    std::uint64_t data = 0;
    if (const std::optional<std::uint64_t> data_at = member.data_at()) {
        data = *data_at;
    } else {
        std::uint8_t header[kLocalSize];
        const std::uint64_t at = *header_offset;
        if (::pread(fd_, header, kLocalSize, static_cast<off_t>(at)) != static_cast<ssize_t>(kLocalSize)) {
            return std::nullopt;
        }
        if (LoadLe32(header) != kLocalSignature) return std::nullopt;
        data = at + kLocalSize + LoadLe16(header + 26) + LoadLe16(header + 28);
    }
    // Anything odd (data said to run past the end) is left to libzip and
    // its messages.
    if (data > file_size_ || member.compressed_size > file_size_ - data) return std::nullopt;
    return std::make_pair(data, member.compressed_size);
}

const std::uint8_t* Archive::Windowed(std::uint64_t offset, std::uint64_t length) {
    ReadBuffers& buffers = ThreadBuffers();
    const bool held = buffers.window_of == reading_ && offset >= buffers.window_start &&
                      offset - buffers.window_start <= buffers.window.size() &&
                      length <= buffers.window.size() - (offset - buffers.window_start);
    if (!held) {
        if (offset > file_size_ || length > file_size_ - offset) return nullptr;
        const std::uint64_t count =
            std::min<std::uint64_t>(std::max<std::uint64_t>(kWindow, length), file_size_ - offset);
        buffers.window.resize(static_cast<std::size_t>(count));
        buffers.window_of = 0;
        if (!ReadFullyAt(fd_, offset, buffers.window.data(), buffers.window.size())) return nullptr;
        buffers.window_of = reading_;
        buffers.window_start = offset;
    }
    return buffers.window.data() + (offset - buffers.window_start);
}

// A wrong traditional password passes libzip's check one time in 256;
// what it then decrypts fails its CRC or its decoder. Either way the member
// cannot be told from a damaged one.
static MemberResult AfterDecryption(MemberResult result, bool encrypted) {
    if (encrypted && result.status == MemberStatus::Damaged && result.message != "wrong password") {
        result.message = "wrong password or damaged data (" + result.message + ")";
    }
    return result;
}

static MemberResult OpenFailure(zip_t* zip) {
    if (zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_WRONGPASSWD) return {MemberStatus::Damaged, "wrong password"};
    if (zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_ENCRNOTSUPP) {
        return {MemberStatus::Unsupported, "encrypted in a way not supported"};
    }
    return {MemberStatus::Damaged, zip_strerror(zip)};
}

MemberResult Archive::Read(const Member& member, const Sink& sink, const std::string* password) {
    if (member.encrypted && password == nullptr)
        return {MemberStatus::Unsupported, "encrypted: give the password with -s"};
    if (member.encrypted && salvaged_) {
        return {MemberStatus::Unsupported, "encrypted, cannot be read without the central directory"};
    }
    const char* key = member.encrypted ? password->c_str() : nullptr;
    return AfterDecryption(ReadPlain(member, sink, key), member.encrypted);
}

MemberResult Archive::ReadPlain(const Member& member, const Sink& sink, const char* password) {
    ReadBuffers& buffers = ThreadBuffers();
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    bool sink_failed = false;
    Sink checked = [&](const std::uint8_t* data, std::size_t size) {
        crc = crc32(crc, data, static_cast<uInt>(size));
        total += size;
        if (!sink(data, size)) {
            sink_failed = true;
            return false;
        }
        return true;
    };

    const Codec* own = FindCodec(member.method);
    if (own || member.method == 0 || member.method == 8) {
        // The raw data, decoded here: our own decoders, and for deflate one
        // CRC pass (ours) and no copies through libzip's layers of sources.
        auto decode = [&](ByteSource& source) -> MemberResult {
            if (own) {
                CallSink to([&](const std::uint8_t* data, std::size_t size) { return checked(data, size); });
                CodecResult decoded = own->decode(source, to, {member.size, member.flags});
                if (decoded.status == CodecStatus::Refused) return {MemberStatus::WriteFailed, "write failed"};
                if (!decoded.ok()) return {MemberStatus::Damaged, decoded.message};
                return {};
            }
            if (member.method == 0) return CopyStored(source, checked, buffers.input);
            return Inflate(source, checked, buffers.input, buffers.output);
        };
        MemberResult result;
        if (salvaged_ && member.cut_short) return {MemberStatus::Damaged, "data ends early (the archive is cut short)"};
        // An encrypted member is decrypted by libzip.
        if (auto range = member.encrypted ? std::nullopt : RawData(member)) {
            if (const std::uint8_t* bytes =
                    range->second <= kWindowedUpTo ? Windowed(range->first, range->second) : nullptr) {
                MemorySource source(bytes, static_cast<std::size_t>(range->second));
                result = decode(source);
            } else {
                FileRangeSource source(fd_, range->first, range->second);
                result = decode(source);
            }
        } else if (salvaged_) {
            return {MemberStatus::Damaged, "read error"};
        } else {
            std::lock_guard<std::mutex> lock(zip_mutex_);
            if (Libzip() == nullptr) return {MemberStatus::Damaged, "read error"};
            // Decrypted (with a password) but still compressed.
            zip_file_t* file = zip_fopen_index_encrypted(zip_, member.index, ZIP_FL_COMPRESSED, password);
            if (file == nullptr) return OpenFailure(zip_);
            ZipFileSource source(file);
            result = decode(source);
            if (result.message == "read error") result.message = source.error();
            const int code = zip_error_code_zip(zip_file_get_error(file));
            zip_fclose(file);
            // libzip 1.7 checks a stored AE-2 member against the CRC such
            // members leave 0, and fails every one of them at its end. That
            // error and a wrong authentication code look alike; the code
            // is checked here instead.
            if (result.status == MemberStatus::Damaged && code == ZIP_ER_CRC && member.aes && member.crc == 0 &&
                member.method == 0 && total == member.size && !sink_failed && password != nullptr) {
                if (!AesCodeMatches(member, password)) return {MemberStatus::Damaged, "authentication code wrong"};
                return {};
            }
        }
        if (sink_failed) return {MemberStatus::WriteFailed, "write failed"};
        if (result.status != MemberStatus::Ok) return result;
    } else if (salvaged_) {
        return {MemberStatus::Unsupported,
                "cannot be read without the central directory (" + MethodName(member.method) + ")"};
    } else if (zip_compression_method_supported(static_cast<zip_int32_t>(member.method), 0) != 0) {
        std::lock_guard<std::mutex> lock(zip_mutex_);
        if (Libzip() == nullptr) return {MemberStatus::Damaged, "read error"};
        zip_file_t* file = zip_fopen_index_encrypted(zip_, member.index, 0, password);
        if (file == nullptr) return OpenFailure(zip_);
        ChunkBuffer& buffer = buffers.input;
        for (;;) {
            zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
            if (got < 0) {
                std::string why = zip_file_strerror(file);
                zip_fclose(file);
                if (sink_failed) return {MemberStatus::WriteFailed, "write failed"};
                return {MemberStatus::Damaged, why};
            }
            if (got == 0) break;
            if (!checked(buffer.data(), static_cast<std::size_t>(got))) {
                zip_fclose(file);
                return {MemberStatus::WriteFailed, "write failed"};
            }
        }
        zip_fclose(file);
    } else {
        return {MemberStatus::Unsupported, "unsupported method (" + MethodName(member.method) + ")"};
    }
    if (total != member.size) return {MemberStatus::Damaged, "wrong length"};
    // AES members of the second kind (AE-2) store no CRC: libzip has
    // checked their authentication code at the end of the data instead.
    const bool no_crc = member.aes && member.crc == 0;
    if (!no_crc && static_cast<std::uint32_t>(crc) != member.crc) return {MemberStatus::Damaged, "CRC error"};
    return {};
}

// libzip takes data that is already compressed when the source's stat says
// so (method, sizes and CRC all given) and the entry asks for that method.
struct PreparedSource {
    std::shared_ptr<const PreparedMember> member;
    std::uint64_t offset = 0;
    std::time_t mtime = 0;
    zip_error_t error;
};

static zip_int64_t PreparedCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PreparedSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: source->offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            std::int64_t got = source->member->data.ReadAt(source->offset, static_cast<std::uint8_t*>(data),
                                                           static_cast<std::size_t>(length));
            if (got < 0) {
                zip_error_set(&source->error, ZIP_ER_READ, errno);
                return -1;
            }
            source->offset += static_cast<std::uint64_t>(got);
            return got;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
            if (stat == nullptr) return -1;
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                          ZIP_STAT_ENCRYPTION_METHOD;
            stat->size = source->member->size;
            stat->comp_size = source->member->data.size();
            stat->crc = source->member->crc;
            stat->comp_method = source->member->method;
            stat->encryption_method = ZIP_EM_NONE;
            stat->mtime = source->mtime;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source->error);
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return Commands({ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                             ZIP_SOURCE_FREE});
        default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

bool Archive::AddFile(const std::string& name, const std::string& host_path, std::uint32_t dos_datetime,
                      std::uint8_t dos_attributes, std::optional<std::size_t> replace, std::string& error) {
    zip_source_t* source = zip_source_file(zip_, host_path.c_str(), 0, -1);
    if (source == nullptr) {
        error = zip_strerror(zip_);
        return false;
    }
    return AddSource(name, source, ZIP_CM_DEFAULT, dos_datetime, dos_attributes, replace, error);
}

bool Archive::AddPrepared(const std::string& name, std::shared_ptr<const PreparedMember> data,
                          std::uint32_t dos_datetime, std::uint8_t dos_attributes, std::optional<std::size_t> replace,
                          std::string& error) {
    auto* state = new PreparedSource;
    state->member = std::move(data);
    state->mtime = UnixFromDosDateTime(dos_datetime);
    zip_error_init(&state->error);
    std::int32_t method = state->member->method == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    zip_source_t* source = zip_source_function(zip_, PreparedCallback, state);
    if (source == nullptr) {
        error = zip_strerror(zip_);
        zip_error_fini(&state->error);
        delete state;
        return false;
    }
    return AddSource(name, source, method, dos_datetime, dos_attributes, replace, error);
}

bool Archive::AddSource(const std::string& name, zip_source_t* source, std::int32_t method, std::uint32_t dos_datetime,
                        std::uint8_t dos_attributes, std::optional<std::size_t> replace, std::string& error) {
    // A name every character of which DOS can show goes in as CP437, so
    // PKUNZIP on DOS reads it; any other needs the UTF-8 flag. One beyond
    // ASCII gets a Unicode Path field as well at Save, for the other
    // systems' unzips.
    std::string cp437;
    bool as_cp437 = DosFormOf(name, cp437);
    if (as_cp437 && cp437 != name) dos_names_.insert(name);
    const std::string& stored = as_cp437 ? cp437 : name;
    zip_flags_t encoding = as_cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;

    zip_int64_t index;
    if (replace) {
        index = static_cast<zip_int64_t>(members_[*replace].index);
        if (zip_file_replace(zip_, members_[*replace].index, source, 0) != 0) {
            error = zip_strerror(zip_);
            zip_source_free(source);
            return false;
        }
        if (members_[*replace].name != name) {
            zip_file_rename(zip_, members_[*replace].index, stored.c_str(), encoding);
        }
    } else {
        index = zip_file_add(zip_, stored.c_str(), source, encoding);
        if (index < 0) {
            error = zip_strerror(zip_);
            zip_source_free(source);
            return false;
        }
    }
    auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip_, at, method, 0);
    if (encryption_ != 0 && zip_file_set_encryption(zip_, at, encryption_, password_.c_str()) != 0) {
        // Never in the clear instead: the member is left out (or as it was).
        error = zip_strerror(zip_);
        if (replace) {
            zip_unchange(zip_, at);
        } else {
            zip_delete(zip_, at);
        }
        return false;
    }
    zip_file_set_mtime(zip_, at, UnixFromDosDateTime(dos_datetime), 0);
    if (as_cp437) {
        zip_file_set_external_attributes(zip_, at, 0, ZIP_OPSYS_DOS, dos_attributes);
    } else {
        // DOS never had such a name. Marked as made on MS-DOS, Info-ZIP's
        // unzip would read even a flagged UTF-8 name as code page 437; made
        // on Unix, it takes it as it is. The DOS attribute byte stays in the
        // low byte, as Info-ZIP's own zip keeps it beside the Unix mode.
        std::uint32_t mode = 0100000u | ((dos_attributes & 0x01) != 0 ? 0444u : 0644u);
        zip_file_set_external_attributes(zip_, at, 0, ZIP_OPSYS_UNIX, mode << 16 | dos_attributes);
    }

    Member member;
    member.index = static_cast<std::uint32_t>(at);
    member.name = names_.Add(name);
    member.dos_datetime = dos_datetime;
    if (replace) {
        members_[*replace] = std::move(member);
    } else {
        members_.push_back(std::move(member));
    }
    index_dirty_ = true;
    return true;
}

bool Archive::AesCodeMatches(const Member& member, const std::string& password) const {
    const std::size_t key = member.encryption_method == ZIP_EM_AES_128   ? 16
                            : member.encryption_method == ZIP_EM_AES_192 ? 24
                                                                         : 32;
    const std::size_t salt = key / 2, code = 10;
    const std::uint64_t raw_size = member.raw_size(), local_offset = member.local_offset();
    if (raw_size < salt + 2 + code || (fd_ < 0 && path_.empty())) return false;
    // The archive's own open file, as every other read of it.
    const int fd = fd_ >= 0 ? fd_ : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto read_at = [fd](std::uint64_t at, std::uint8_t* into, std::size_t n) { return ReadFullyAt(fd, at, into, n); };
    bool matches = false;
    std::uint8_t local[30];
    if (read_at(local_offset, local, sizeof local) && local[0] == 'P' && local[1] == 'K' && local[2] == 3 &&
        local[3] == 4) {
        const std::uint64_t data = local_offset + 30 + LoadLe16(local + 26) + LoadLe16(local + 28);
        std::uint8_t head[16 + 2], stored_code[10];
        std::uint8_t derived[2 * 32 + 2];
        if (read_at(data, head, salt + 2) && read_at(data + raw_size - code, stored_code, code)) {
            pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), 1000, salt, head,
                             2 * key + 2, derived);
            hmac_sha1_ctx mac;
            hmac_sha1_set_key(&mac, key, derived + key);
            std::vector<std::uint8_t> buffer(kReadChunk);
            std::uint64_t at = data + salt + 2, left = raw_size - salt - 2 - code;
            bool read_all = true;
            while (left > 0 && read_all) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                read_all = read_at(at, buffer.data(), n);
                hmac_sha1_update(&mac, n, buffer.data());
                at += n;
                left -= n;
            }
            std::uint8_t computed[10];
            hmac_sha1_digest(&mac, code, computed);
            matches = read_all && std::equal(computed, computed + code, stored_code) &&
                      derived[2 * key] == head[salt] && derived[2 * key + 1] == head[salt + 1];
        }
    }
    if (fd != fd_) ::close(fd);
    return matches;
}

bool Archive::EncryptNewMembers(const std::string& password, bool aes) {
    const std::uint16_t method = aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
    if (zip_encryption_method_supported(method, 1) == 0) return false;
    if (fresh_) {
        if (writer_) return false;
        std::string error;
        zip_ = OpenWithLibzipForWriting(path_, error);
        if (zip_ == nullptr) return false;
        fresh_ = false;
    }
    password_ = password;
    encryption_ = method;
    return true;
}

bool Archive::Delete(std::size_t member, std::string& error) {
    if (zip_delete(zip_, members_[member].index) != 0) {
        error = zip_strerror(zip_);
        return false;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(member));
    index_dirty_ = true;
    return true;
}

bool Archive::StartWriting(std::string& error) {
    if (!fresh_) return false;
    if (!writer_) writer_ = ArchiveWriter::Create(path_, error);
    return writer_ != nullptr;
}

bool Archive::Save(std::string& error) {
    if (fresh_) {
        // Nothing added: no archive, as libzip makes none either.
        if (!writer_ || writer_->count() == 0) return true;
        const bool committed = writer_->Commit(error);
        writer_.reset();
        return committed;
    }
    if (zip_close(zip_) != 0) {
        error = zip_strerror(zip_);
        zip_discard(zip_);
        zip_ = nullptr;
        return false;
    }
    zip_ = nullptr;
    RestoreDosNames(path_, dos_names_, save_note_);
    return true;
}

}  // namespace zkarc::zip
