#include "dos/archivers/formats/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/zip/dos_names.h"
#include "dos/archivers/formats/zip/signatures.h"
#include "dos/drives/owned_temp.h"

namespace zkarc::zip {
namespace {

constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::size_t kLocalSize = 30, kCentralSize = 46;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Version 6.3 of the format, as libzip marks what it makes.
constexpr std::uint16_t kMadeByDos = 63;
constexpr std::uint16_t kMadeByUnix = 3 << 8 | 63;
constexpr std::size_t kBuffer = 1 << 20;
// Where the buffer starts: a small archive fits, and needs no mapping of a
// whole MiB made and unmade; a large one grows it to kBuffer.
constexpr std::size_t kFirstBuffer = 64 << 10;

void Le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    std::uint8_t bytes[2];
    StoreLe16(bytes, v);
    out.insert(out.end(), bytes, bytes + 2);
}
void Le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[4];
    StoreLe32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}
void Le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t bytes[8];
    StoreLe64(bytes, v);
    out.insert(out.end(), bytes, bytes + 8);
}

std::uint32_t Clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        data += put;
        at += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

std::unique_ptr<ArchiveWriter> ArchiveWriter::Create(const std::string& path, std::string& error) {
    std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter);
    writer->path_ = path;
    const std::string folder = FolderOf(path);
    // Unnamed first: a run killed while it compresses leaves nothing. It
    // has the mode of a new file from the start (what the umask leaves of
    // 0666): no one can open it before it is whole and named.
    writer->fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (writer->fd_ < 0) {
        // A named file is seen while it is written: its owner's alone
        // until then.
        writer->fd_ = dos::CreateOwnedTemp(folder, NameOf(path), writer->temp_, 0600);
        if (writer->fd_ < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        ::fchmod(writer->fd_, dos::NewFileMode());
    }
    writer->buffer_.reserve(kFirstBuffer);
    return writer;
}

ArchiveWriter::~ArchiveWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool ArchiveWriter::Flush() {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    if (!WriteAllAt(fd_, buffer_.data(), buffer_.size(), flushed_)) {
        failed_ = true;
        errno_ = errno;
        return false;
    }
    flushed_ += buffer_.size();
    file_end_ = std::max(file_end_, flushed_);
    buffer_.clear();
    return true;
}

bool ArchiveWriter::Put(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (buffer_.size() + size > kBuffer && !Flush()) return false;
    if (size >= kBuffer) {
        if (!WriteAllAt(fd_, data, size, flushed_)) {
            failed_ = true;
            errno_ = errno;
            return false;
        }
        flushed_ += size;
        file_end_ = std::max(file_end_, flushed_);
        return true;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

// Bytes already written: in the buffer where they still are, else in the file.
bool ArchiveWriter::Patch(std::uint64_t at, const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    while (size > 0 && at < flushed_) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, flushed_ - at));
        if (!WriteAllAt(fd_, data, n, at)) {
            failed_ = true;
            errno_ = errno;
            return false;
        }
        at += n;
        data += n;
        size -= n;
    }
    if (size > 0) std::memcpy(buffer_.data() + (at - flushed_), data, size);
    return true;
}

bool ArchiveWriter::Begin(const NewMember& member, std::string& error) {
    if (open_) Drop();
    std::string cp437;
    const bool as_cp437 = DosFormOf(member.name, cp437);
    const std::string& stored = as_cp437 ? cp437 : member.name;
    std::vector<std::uint8_t> unicode;
    if (as_cp437 && cp437 != member.name) {
        Le16(unicode, kUnicodePathField);
        Le16(unicode, static_cast<std::uint16_t>(5 + member.name.size()));
        unicode.push_back(1);
        Le32(unicode, Crc32(cp437));
        unicode.insert(unicode.end(), member.name.begin(), member.name.end());
    }
    if (stored.size() > kMax16 || stored.size() + unicode.size() + 32 > kMax16) {
        error = "name too long";
        return false;
    }
    // Stored when deflate loses, so the data is never more than the file.
    local_zip64_ = member.size >= kMax32;
    const std::uint16_t flags = as_cp437 ? 0 : kFlagUtf8;

    local_.clear();
    Le32(local_, kLocalSignature);
    Le16(local_, local_zip64_ ? 45 : 20);
    Le16(local_, flags);
    Le16(local_, 8);
    Le16(local_, static_cast<std::uint16_t>(member.dos_datetime));
    Le16(local_, static_cast<std::uint16_t>(member.dos_datetime >> 16));
    Le32(local_, 0);  // CRC, sizes: at End
    Le32(local_, local_zip64_ ? kMax32 : 0);
    Le32(local_, local_zip64_ ? kMax32 : 0);
    Le16(local_, static_cast<std::uint16_t>(stored.size()));
    Le16(local_, static_cast<std::uint16_t>((local_zip64_ ? 20 : 0) + unicode.size()));
    local_.insert(local_.end(), stored.begin(), stored.end());
    if (local_zip64_) {
        Le16(local_, kZip64Field);
        Le16(local_, 16);
        Le64(local_, member.size);
        Le64(local_, 0);
    }
    local_.insert(local_.end(), unicode.begin(), unicode.end());

    // The central record's fixed part, finished at End.
    central_.clear();
    Le32(central_, kCentralSignature);
    Le16(central_, as_cp437 ? kMadeByDos : kMadeByUnix);
    Le16(central_, 20);
    Le16(central_, flags);
    Le16(central_, 8);
    Le16(central_, static_cast<std::uint16_t>(member.dos_datetime));
    Le16(central_, static_cast<std::uint16_t>(member.dos_datetime >> 16));
    Le32(central_, 0);
    Le32(central_, 0);
    Le32(central_, 0);
    Le16(central_, static_cast<std::uint16_t>(stored.size()));
    Le16(central_, 0);  // extra length: at End
    Le16(central_, 0);  // comment
    Le16(central_, 0);  // disk
    Le16(central_, 0);  // internal attributes
    if (as_cp437) {
        Le32(central_, member.dos_attributes);
    } else {
        // DOS never had such a name. Marked as made on MS-DOS, Info-ZIP's
        // unzip would read even a flagged UTF-8 name as code page 437; made
        // on Unix, it takes it as it is. The DOS attribute byte stays in the
        // low byte, as Info-ZIP's own zip keeps it beside the Unix mode.
        const std::uint32_t mode = 0100000u | ((member.dos_attributes & 0x01) != 0 ? 0444u : 0644u);
        Le32(central_, mode << 16 | member.dos_attributes);
    }
    Le32(central_, 0);  // offset: at End
    central_.insert(central_.end(), stored.begin(), stored.end());
    // The Unicode Path field after the Zip64 one, which End may put first.
    central_.insert(central_.end(), unicode.begin(), unicode.end());

    header_at_ = position();
    size_ = member.size;
    if (!Put(local_.data(), local_.size())) {
        error = std::strerror(errno_);
        return false;
    }
    data_at_ = position();
    open_ = true;
    return true;
}

bool ArchiveWriter::Append(const std::uint8_t* data, std::size_t size) { return open_ && Put(data, size); }

void ArchiveWriter::Rewind() {
    if (!open_ || failed_) return;
    if (data_at_ >= flushed_) {
        buffer_.resize(data_at_ - flushed_);
    } else {
        // Later writes go over the rest; Commit cuts the file to its length.
        buffer_.clear();
        flushed_ = data_at_;
    }
}

void ArchiveWriter::Drop() {
    if (!open_) return;
    open_ = false;
    if (failed_) return;
    if (header_at_ >= flushed_) {
        buffer_.resize(header_at_ - flushed_);
    } else {
        buffer_.clear();
        flushed_ = header_at_;
    }
}

bool ArchiveWriter::End(std::uint16_t method, std::uint32_t crc, std::string& error) {
    if (!open_) {
        error = "no member begun";
        return false;
    }
    open_ = false;
    const std::uint64_t compressed = position() - data_at_;
    const std::uint16_t needed = method == 8 ? 20 : 10;

    std::uint8_t* local = local_.data();
    StoreLe16(local + 4, local_zip64_ ? 45 : needed);
    StoreLe16(local + 8, method);
    StoreLe32(local + 14, crc);
    if (local_zip64_) {
        StoreLe64(local + kLocalSize + LoadLe16(local + 26) + 4 + 8, compressed);
    } else {
        StoreLe32(local + 18, static_cast<std::uint32_t>(compressed));
        StoreLe32(local + 22, static_cast<std::uint32_t>(size_));
    }
    if (!Patch(header_at_, local, kLocalSize + LoadLe16(local + 26) + LoadLe16(local + 28))) {
        error = std::strerror(errno_);
        return false;
    }

    std::vector<std::uint8_t> zip64;
    if (size_ >= kMax32) Le64(zip64, size_);
    if (compressed >= kMax32) Le64(zip64, compressed);
    if (header_at_ >= kMax32) Le64(zip64, header_at_);
    std::uint8_t* central = central_.data();
    const std::size_t name_length = LoadLe16(central + 28);
    StoreLe16(central + 6, zip64.empty() ? needed : 45);
    StoreLe16(central + 10, method);
    StoreLe32(central + 16, crc);
    StoreLe32(central + 20, Clamp32(compressed));
    StoreLe32(central + 24, Clamp32(size_));
    StoreLe32(central + 42, Clamp32(header_at_));
    const std::size_t unicode_length = central_.size() - kCentralSize - name_length;
    StoreLe16(central + 30, static_cast<std::uint16_t>((zip64.empty() ? 0 : 4 + zip64.size()) + unicode_length));
    directory_.insert(directory_.end(), central_.begin(), central_.begin() + kCentralSize + name_length);
    if (!zip64.empty()) {
        Le16(directory_, kZip64Field);
        Le16(directory_, static_cast<std::uint16_t>(zip64.size()));
        directory_.insert(directory_.end(), zip64.begin(), zip64.end());
    }
    directory_.insert(directory_.end(), central_.begin() + kCentralSize + name_length, central_.end());
    ++count_;
    return true;
}

bool ArchiveWriter::Commit(std::string& error) {
    if (open_) Drop();
    const std::uint64_t directory_at = position();
    const std::uint64_t directory_size = directory_.size();
    Put(directory_.data(), directory_.size());
    std::vector<std::uint8_t>().swap(directory_);
    std::vector<std::uint8_t> end;
    const bool zip64 = count_ >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32;
    if (zip64) {
        const std::uint64_t record_at = directory_at + directory_size;
        Le32(end, kZip64EndSignature);
        Le64(end, 44);
        Le16(end, 45);
        Le16(end, 45);
        Le32(end, 0);
        Le32(end, 0);
        Le64(end, count_);
        Le64(end, count_);
        Le64(end, directory_size);
        Le64(end, directory_at);
        Le32(end, kZip64LocatorSignature);
        Le32(end, 0);
        Le64(end, record_at);
        Le32(end, 1);
    }
    const std::uint16_t count16 = count_ >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count_);
    Le32(end, kEndSignature);
    Le16(end, 0);
    Le16(end, 0);
    Le16(end, count16);
    Le16(end, count16);
    Le32(end, Clamp32(directory_size));
    Le32(end, Clamp32(directory_at));
    Le16(end, 0);
    Put(end.data(), end.size());
    // Cut only where a member taken back had been written past the end.
    if (!Flush() || (file_end_ > flushed_ && ::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0)) {
        error = std::strerror(failed_ ? errno_ : errno);
        return false;
    }
    if (temp_.empty()) {
        // Through /proc; without it, by the descriptor itself (which needs
        // a privilege).
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const auto link_as = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
            if (errno == EEXIST) return false;
            return ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
        };
        // Where nothing has the archive's name yet, the whole file takes it
        // in one step (a link never replaces a file). Else it is named
        // under a name that carries its owner, and renamed over the other.
        if (link_as(path_)) {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) {
                error = std::strerror(errno);
                return false;
            }
            return true;
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
        const std::string named = FolderOf(path_) + dos::OwnedTempName(NameOf(path_));
        if (!link_as(named)) {
            error = std::strerror(errno);
            return false;
        }
        temp_ = named;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    temp_.clear();
    return true;
}

}  // namespace zkarc::zip
