/*
 * Carries out file and directory work on DOS names by resolving them to host paths and then
 * calling POSIX directly. An open call appends an OpenFile to open_ and returns its position
 * counted from 1; calls that take a handle find it again through Get. Record files are read and
 * written by offset with no buffering here, while text files run through a read-ahead buffer that
 * Fill, AtEnd and ReadLine share. Directory and delete calls use no handles. The session and drive
 * map are held by reference, so both must outlive this object.
 */
#include "dos/drives/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/drives/alias.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "dos/drives/wildcard.h"

namespace dos {

namespace {

constexpr char kEndOfFile = 0x1A;  // Ctrl-Z: where DOS text ends

// stat follows links, so a link to a folder counts as a folder, which is why RemoveDirectory looks
// again with lstat. A path that cannot be examined counts as no folder.
bool IsFolder(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS directory part of a canonical path: "C:\DATA" -> "\DATA".
std::string DirOf(const ResolvedPath& path) { return path.dos.substr(2); }

}  // namespace

struct FileServices::OpenFile {
    int fd = -1;
    std::string name;               // the DOS name, for messages
    std::size_t record_length = 0;  // 0: a text file
    // Text reading: bytes read ahead and how far they are used.
    std::string buffer;
    // Bytes before pos are used up; pos never passes buffer.size(), and equality means a refill is
    // due.
    std::size_t pos = 0;
    // Set by a read of 0 bytes or by Ctrl-Z. Once set it stays, and Fill does not touch the
    // descriptor again.
    bool eof = false;

    // The descriptor lives as long as this object, so an exception thrown during opening needs no
    // cleanup of its own. After a failed open fd is still negative and there is nothing to close.
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }

    // Makes sure a byte is buffered unless the file is at its end.
    bool Fill() {
        if (pos < buffer.size()) return true;
        if (eof) return false;
        buffer.resize(64 * 1024);
        pos = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Kept before the buffer is touched, since later calls may change errno. Clearing
                // drops the 64 KB of filler bytes from the resize, which a later call would
                // otherwise take for text.
                const int error = errno;
                buffer.clear();
                ThrowErrno(error, "read " + name);
            }
            buffer.resize(static_cast<std::size_t>(n));
            if (n == 0) eof = true;
            break;
        }
        return !buffer.empty();
    }

    bool AtEnd() {
        if (!Fill()) return true;
        // Ctrl-Z counts only when it is the next unread byte; ReadLine stops in front of it so
        // that it is seen here. Dropping the buffer along with setting eof makes the end final,
        // whatever bytes follow in the file.
        if (buffer[pos] == kEndOfFile) {
            eof = true;
            buffer.clear();
            pos = 0;
            return true;
        }
        return false;
    }
};

FileServices::FileServices(Session& session, const DriveMap& drives) : session_(session), drives_(drives) {}

FileServices::~FileServices() = default;

// Handle 1 is open_[0]. Entries are only added at the back or cleared together, so a handle keeps
// its meaning until CloseAll; after that numbering starts at 1 again, and an old handle must not
// be used.
FileServices::OpenFile& FileServices::Get(Handle file) {
    if (file < 1 || static_cast<std::size_t>(file) > open_.size() || !open_[file - 1]) {
        throw Failure(FailureCode::BadFileNameOrNumber, "file #" + std::to_string(file));
    }
    return *open_[file - 1];
}

FileServices::Handle FileServices::OpenRecordFile(std::string_view dos_name, std::size_t record_length) {
    // Zero is refused because a record_length of 0 marks a text file in OpenFile.
    if (record_length == 0) throw Failure(FailureCode::IllegalFunctionCall, "open " + std::string(dos_name));
    const ResolvedPath path = Resolve(dos_name, session_, drives_);
    if (path.exists && IsFolder(path.host)) throw Failure(FailureCode::PathFileAccessError, "open " + path.dos);
    auto file = std::make_unique<OpenFile>();
    file->name = path.dos;
    file->record_length = record_length;
    // There is no O_TRUNC, so existing contents survive. The process umask narrows the 0666.
    file->fd = open(path.host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file->fd < 0) ThrowErrno(errno, "open " + path.dos);
    open_.push_back(std::move(file));
    return static_cast<Handle>(open_.size());
}

std::uint64_t FileServices::LengthBytes(Handle handle) {
    OpenFile& file = Get(handle);
    struct stat st {};
    if (fstat(file.fd, &st) != 0) ThrowErrno(errno, "length of " + file.name);
    return static_cast<std::uint64_t>(st.st_size);
}

std::string FileServices::ReadRecord(Handle handle, std::uint64_t record_number) {
    OpenFile& file = Get(handle);
    if (file.record_length == 0 || record_number == 0) {
        throw Failure(FailureCode::BadFileNameOrNumber, "read record of " + file.name);
    }
    std::string record(file.record_length, ' ');
    // Record 1 starts at byte 0; with a length of 100, record 3 starts at byte 200.
    const auto offset = static_cast<off_t>((record_number - 1) * file.record_length);
    std::size_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the record is full or the file
    // ends.
    while (done < record.size()) {
        const ssize_t n = pread(file.fd, record.data() + done, record.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowErrno(errno, "read " + file.name);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(done), record.end(), ' ');
    return record;
}

void FileServices::WriteRecord(Handle handle, std::uint64_t record_number, std::string_view data) {
    OpenFile& file = Get(handle);
    if (file.record_length == 0 || record_number == 0) {
        throw Failure(FailureCode::BadFileNameOrNumber, "write record of " + file.name);
    }
    std::string record(data.substr(0, file.record_length));
    record.resize(file.record_length, ' ');
    // The record may lie beyond the end of the file. With a length of 12, writing record 2 to an
    // empty file fills bytes 12 to 23 and makes it 24 bytes long; the skipped record 1 reads back
    // as zero bytes, not blanks.
    const auto offset = static_cast<off_t>((record_number - 1) * file.record_length);
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t n =
            pwrite(file.fd, record.data() + done, record.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowErrno(errno, "write " + file.name);
        done += static_cast<std::size_t>(n);
    }
}

FileServices::Handle FileServices::OpenTextForReading(std::string_view dos_name) {
    const ResolvedPath path = Resolve(dos_name, session_, drives_);
    if (!path.exists) throw Failure(FailureCode::FileNotFound, "open " + path.dos);
    if (IsFolder(path.host)) throw Failure(FailureCode::PathFileAccessError, "open " + path.dos);
    auto file = std::make_unique<OpenFile>();
    file->name = path.dos;
    file->fd = open(path.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) ThrowErrno(errno, "open " + path.dos);
    open_.push_back(std::move(file));
    return static_cast<Handle>(open_.size());
}

bool FileServices::AtEnd(Handle handle) {
    OpenFile& file = Get(handle);
    if (file.record_length != 0) throw Failure(FailureCode::BadFileNameOrNumber, "end of " + file.name);
    return file.AtEnd();
}

std::string FileServices::ReadLine(Handle handle) {
    OpenFile& file = Get(handle);
    if (file.record_length != 0) throw Failure(FailureCode::BadFileNameOrNumber, "read " + file.name);
    if (file.AtEnd()) throw Failure(FailureCode::InputPastEnd, "read " + file.name);
    std::string line;
    // Each pass takes what the buffer holds up to LF or Ctrl-Z, and AtEnd refills it, so a line
    // may span several buffers. "ab", Ctrl-Z, "cd" yields "ab": the Ctrl-Z is left unread and ends
    // the loop at the next AtEnd.
    while (!file.AtEnd()) {
        const char* begin = file.buffer.data() + file.pos;
        const std::size_t available = file.buffer.size() - file.pos;
        std::size_t n = 0;
        while (n < available && begin[n] != '\n' && begin[n] != kEndOfFile) ++n;
        line.append(begin, n);
        file.pos += n;
        if (n < available && begin[n] == '\n') {
            ++file.pos;
            break;
        }
    }
    // Done on the whole line, because CR and LF can fall into different buffers. Only one CR goes,
    // and a last line without LF loses its CR as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void FileServices::CloseAll() { open_.clear(); }

void FileServices::MakeDirectory(std::string_view dos_path) {
    const ResolvedPath path = Resolve(dos_path, session_, drives_);
    if (path.exists) throw Failure(FailureCode::FileAlreadyExists, "make directory " + path.dos);
    if (mkdir(path.host.c_str(), 0777) != 0) {
        const int error = errno;
        // For mkdir, ENOENT means a missing parent, which FailureFromErrno would report as 53
        // instead of 76.
        if (error == ENOENT) throw Failure(FailureCode::PathNotFound, "make directory " + path.dos);
        ThrowErrno(error, "make directory " + path.dos);
    }
}

void FileServices::RemoveDirectory(std::string_view dos_path) {
    const ResolvedPath path = Resolve(dos_path, session_, drives_);
    const std::string operation = "remove directory " + path.dos;
    if (!path.exists || !IsFolder(path.host)) throw Failure(FailureCode::PathNotFound, operation);
    // The root, and the directory the drive stands in, are not removed
    // (DOS refuses both), so no later relative path starts from nowhere.
    if (path.dos.size() <= 3 || DirOf(path) == session_.current_dir(path.drive)) {
        // A canonical root such as "C:\" has 3 characters, hence the length test. The other test
        // compares the form ChangeDirectory stores, such as "\DATA".
        throw Failure(FailureCode::PathFileAccessError, operation);
    }
    struct stat st {};
    if (lstat(path.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link to a folder is not the folder: removing it is DEL's job.
        throw Failure(FailureCode::PathFileAccessError, operation);
    }
    if (rmdir(path.host.c_str()) != 0) {
        const int error = errno;
        // POSIX lets rmdir report a folder that is not empty with either value; EEXIST would
        // otherwise come out as 58.
        if (error == EEXIST || error == ENOTEMPTY) throw Failure(FailureCode::PathFileAccessError, operation);
        ThrowErrno(error, operation);
    }
}

void FileServices::ChangeDirectory(std::string_view dos_path) {
    const ResolvedPath path = Resolve(dos_path, session_, drives_);
    if (!path.exists || !IsFolder(path.host)) throw Failure(FailureCode::PathNotFound, "change directory " + path.dos);
    // The canonical directory is stored, not the text as typed, so ".." or a relative name is
    // already worked out when the session is saved.
    session_.set_current_dir(path.drive, DirOf(path));
    session_.Save();
}

void FileServices::DeleteFiles(std::string_view dos_pattern) {
    const ParsedPath parsed = ParsePath(dos_pattern);
    // Only the last component may select several files. A path without components has no wildcards
    // and takes the single-name branch.
    const bool wildcards = !parsed.components.empty() && HasWildcards(parsed.components.back());
    if (!wildcards) {
        // One name: that file, found by any of its names. A folder is not a
        // file, and its contents are not deleted for naming it.
        const ResolvedPath path = Resolve(dos_pattern, session_, drives_);
        if (!path.exists || IsFolder(path.host)) throw Failure(FailureCode::FileNotFound, "delete " + path.dos);
        if (unlink(path.host.c_str()) != 0) ThrowErrno(errno, "delete " + path.dos);
        return;
    }
    const ResolvedPattern target = ResolvePattern(dos_pattern, session_, drives_);
    std::size_t deleted = 0;
    for (const FolderEntry& entry : ListFolder(target.folder.host)) {
        // The pattern is held against the alias, so a long host name is matched by its 8.3 form.
        if (entry.is_dir || !WildcardMatch(target.pattern, entry.alias)) continue;
        const auto host = target.folder.host / entry.host_name;
        if (unlink(host.c_str()) != 0) {
            const int error = errno;
            if (error == ENOENT) continue;  // gone meanwhile: as good as deleted
            // The first real error stops the loop; files removed before it stay removed.
            ThrowErrno(error, "delete " + target.folder.dos + "\\" + entry.alias);
        }
        ++deleted;
    }
    if (deleted == 0) throw Failure(FailureCode::FileNotFound, "delete " + std::string(dos_pattern));
}

}  // namespace dos
