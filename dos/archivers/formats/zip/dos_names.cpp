/*
 * Rewrites a finished ZIP archive in two phases. The first only reads: it finds the end record,
 * walks the central directory, decides which members change, and loads the local headers in file
 * order; whatever it cannot follow ends the call with success and the archive untouched. The
 * second writes a temporary file, pairing new headers with member data copied byte for byte from
 * the old archive, then the directory with its corrected offsets and the end record. Only a rename
 * at the very end replaces the archive, so a failure before it costs no more than the temporary
 * file.
 */
#include "dos/archivers/formats/zip/dos_names.h"
#include "dos/archivers/formats/zip/signatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/common/read_at.h"
#include "dos/drives/cp437.h"
#include "dos/drives/owned_temp.h"

namespace zkarc::zip {
namespace {

constexpr std::uint16_t kUnicodePathField = 0x7075;
// The fixed parts of the local header, the central record and the end record; names, extra fields
// and comments of variable length follow them.
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;

using Bytes = std::vector<std::uint8_t>;

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped. A
// signal that interrupts it is no failure; a write of zero bytes is one, as the loop could
// otherwise spin for ever.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// The extra fields without any Unicode Path field, and then the new one.
Bytes WithUnicodePath(const std::uint8_t* extra, std::size_t length, const std::string& cp437,
                      const std::string& utf8) {
    // An old Unicode Path field is dropped because its CRC and name may not match the new header
    // name. For a UTF-8 name of 6 bytes the new field states a size of 11 (version, CRC and name)
    // and takes 15 bytes with its id and size.
    Bytes out;
    std::size_t at = 0;
    while (at + 4 <= length) {
        std::size_t size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (LoadLe16(extra + at) != kUnicodePathField) out.insert(out.end(), extra + at, extra + at + 4 + size);
        at += 4 + size;
    }
    out.insert(out.end(), extra + at, extra + length);  // whatever does not parse, kept as it was
    std::uint8_t head[9];
    StoreLe16(head, kUnicodePathField);
    StoreLe16(head + 2, static_cast<std::uint16_t>(5 + utf8.size()));
    head[4] = 1;
    StoreLe32(head + 5, Crc32(cp437));
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// Headers are held in memory so they can be edited, while member data stays in the file and is
// known only by its range, data_start up to span_end.
struct Entry {
    Bytes central;  // the whole record: header, name, extra, comment
    std::uint64_t local_offset = 0;
    Bytes local;                   // header, name and extra
    std::uint64_t data_start = 0;  // where its data begins, after the header as libzip wrote it
    std::uint64_t span_end = 0;    // where the next member (or the directory) begins
    bool convert = false;
    std::string cp437, utf8;
};

}  // namespace

// The round trip is the test: a character that CP437 lacks does not come back as it was. cp437 is
// filled in even when the answer is false.
bool DosFormOf(const std::string& utf8, std::string& cp437) {
    cp437 = dos::Utf8ToCp437(utf8);
    return dos::Cp437ToUtf8(cp437) == utf8;
}

bool RestoreDosNames(const std::string& path, const std::set<std::string>& names, std::string& error) {
    if (names.empty()) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing written (an archive left empty is removed)
    // Closes the archive on every one of the early returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kEndSize)) return true;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);

    // The end record, with the archive comment libzip kept behind it.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 65535 + kEndSize));
    Bytes tail(tail_size);
    if (!ReadFullyAt(fd, file_size - tail_size, tail.data(), tail_size)) return true;
    // One past the last possible start, because the loop condition lowers it before the body runs.
    // For a file of 22 bytes it is 1 here and the loop looks at position 0.
    std::size_t end = tail_size - kEndSize + 1;
    bool found = false;
    while (end-- > 0) {
        // The signature may also turn up inside the archive comment, so a match counts only if its
        // comment length reaches exactly to the end of the file.
        if (LoadLe32(&tail[end]) == kEndSignature && end + kEndSize + LoadLe16(&tail[end + 20]) == tail_size) {
            found = true;
            break;
        }
    }
    // A ZIP64 locator is 20 bytes long and sits directly before the end record.
    if (!found || (end >= 20 && LoadLe32(&tail[end - 20]) == kZip64LocatorSignature)) return true;
    const std::uint64_t end_position = file_size - tail_size + end;
    const std::uint16_t count = LoadLe16(&tail[end + 10]);
    const std::uint32_t directory_size = LoadLe32(&tail[end + 12]);
    const std::uint32_t directory_offset = LoadLe32(&tail[end + 16]);
    // The directory must end where the end record begins. Bytes put in front of the archive shift
    // the real positions but not the stored ones, and the sum then misses.
    if (count == 0xFFFF || directory_offset == 0xFFFFFFFFu ||
        static_cast<std::uint64_t>(directory_offset) + directory_size != end_position) {
        return true;
    }

    Bytes directory(directory_size);
    if (!ReadFullyAt(fd, directory_offset, directory.data(), directory.size())) return true;
    std::vector<Entry> entries;
    bool any = false;
    for (std::size_t i = 0, at = 0; i < count; ++i) {
        if (at + kCentralSize > directory.size() || LoadLe32(&directory[at]) != kCentralSignature) return true;
        const std::uint8_t* header = &directory[at];
        const std::size_t name_length = LoadLe16(header + 28), extra_length = LoadLe16(header + 30);
        const std::size_t total = kCentralSize + name_length + extra_length + LoadLe16(header + 32);
        // An offset of all ones means that the real one is in a ZIP64 extra field.
        if (at + total > directory.size() || LoadLe32(header + 42) == 0xFFFFFFFFu) return true;
        Entry entry;
        entry.central.assign(header, header + total);
        entry.local_offset = LoadLe32(header + 42);
        // libzip writes a name it was given in CP437 as it is, and one it
        // holds as UTF-8 (read from a Unicode Path field) with the flag.
        const std::string stored(reinterpret_cast<const char*>(header + kCentralSize), name_length);
        // A flagged name converts only if it survives the round trip. An unflagged one is in CP437
        // already and lacks just the Unicode Path field.
        if ((LoadLe16(header + 8) & kFlagUtf8) != 0) {
            entry.utf8 = stored;
            entry.convert = DosFormOf(stored, entry.cp437);
        } else {
            entry.cp437 = stored;
            entry.utf8 = dos::Cp437ToUtf8(stored);
            entry.convert = true;
        }
        // Debian's unzip 6.0 takes a member with a data descriptor and a
        // Unicode Path field for part of a zip bomb and gives up on the
        // whole archive; libzip writes a descriptor for every member under
        // traditional encryption. Those keep the name as libzip wrote it.
        entry.convert = entry.convert && entry.cp437 != entry.utf8 && names.count(entry.utf8) != 0 &&
                        (LoadLe16(header + 8) & kFlagDataDescriptor) == 0;
        any = any || entry.convert;
        entries.push_back(std::move(entry));
        at += total;
    }
    if (!any) return true;

    // These pointers stay valid because entries neither grows nor is reordered from here on.
    std::vector<Entry*> by_offset;
    for (auto& entry : entries) by_offset.push_back(&entry);
    // The directory need not list members in file order, and the start of the next member is what
    // tells where one ends.
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Entry* a, const Entry* b) { return a->local_offset < b->local_offset; });
    // Only the spans of members are copied, so anything ahead of the first would be lost.
    if (!by_offset.empty() && by_offset.front()->local_offset != 0) return true;
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        Entry& entry = *by_offset[i];
        // The span runs to the next header, not for the compressed size, so a data descriptor or a
        // gap behind the data is carried along. Two records with the same offset give an empty
        // span, which the check below turns away.
        entry.span_end = i + 1 < by_offset.size() ? by_offset[i + 1]->local_offset : directory_offset;
        std::uint8_t header[kLocalSize];
        if (entry.local_offset + kLocalSize > entry.span_end ||
            !ReadFullyAt(fd, entry.local_offset, header, kLocalSize) || LoadLe32(header) != kLocalSignature) {
            return true;
        }
        const std::size_t size = kLocalSize + LoadLe16(header + 26) + LoadLe16(header + 28);
        if (entry.local_offset + size > entry.span_end) return true;
        entry.local.resize(size);
        entry.data_start = entry.local_offset + size;
        if (!ReadFullyAt(fd, entry.local_offset, entry.local.data(), size)) return true;
    }

    const std::size_t slash = path.find_last_of('/');
    // Keeps the slash: "a/b.zip" gives "a/" and "b.zip", a bare "b.zip" gives an empty folder. The
    // temporary file has to share the archive's file system for the rename to work.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp_name;
    const int out = dos::CreateOwnedTemp(folder, path.substr(slash == std::string::npos ? 0 : slash + 1), temp_name);
    if (out < 0) {
        error = std::string("cannot write the member names: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    Bytes buffer(1 << 20);
    std::size_t pending = 0;
    // Gathers small headers into large writes. After a failure ok stays false and further calls do
    // nothing, so callers need not check each one.
    auto emit = [&](const std::uint8_t* data, std::size_t n) {
        if (!ok) return;
        if (pending + n > buffer.size()) {
            ok = WriteAll(out, buffer.data(), pending);
            pending = 0;
            if (!ok) return;
            // A block larger than the whole buffer goes straight out, which keeps the order
            // because the buffer was emptied just before.
            if (n > buffer.size()) {
                ok = WriteAll(out, data, n);
                return;
            }
        }
        std::memcpy(buffer.data() + pending, data, n);
        pending += n;
    };
    // A member in the new form: its header with the flag cleared, the CP437
    // name, the extra fields with the Unicode Path field.
    auto rewritten = [](const Bytes& record, std::size_t fixed, std::size_t flags_at, std::size_t lengths_at,
                        const Entry& entry, Bytes& result) {
        const std::size_t name_length = LoadLe16(&record[lengths_at]), extra_length = LoadLe16(&record[lengths_at + 2]);
        Bytes extra = WithUnicodePath(&record[fixed + name_length], extra_length, entry.cp437, entry.utf8);
        if (extra.size() > 0xFFFF) return false;
        result.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(fixed));
        StoreLe16(&result[flags_at], static_cast<std::uint16_t>(LoadLe16(&record[flags_at]) & ~kFlagUtf8));
        StoreLe16(&result[lengths_at], static_cast<std::uint16_t>(entry.cp437.size()));
        StoreLe16(&result[lengths_at + 2], static_cast<std::uint16_t>(extra.size()));
        result.insert(result.end(), entry.cp437.begin(), entry.cp437.end());
        result.insert(result.end(), extra.begin(), extra.end());
        // The member comment in a central record; a local header has nothing left here.
        result.insert(result.end(), record.begin() + static_cast<std::ptrdiff_t>(fixed + name_length + extra_length),
                      record.end());
        return true;
    };
    for (auto& entry : entries) {
        Bytes local, central;
        // Both headers are built aside and replaced together, so a member whose extra fields do
        // not fit keeps its old name in both places.
        if (entry.convert && rewritten(entry.local, kLocalSize, 6, 26, entry, local) &&
            rewritten(entry.central, kCentralSize, 8, 28, entry, central)) {
            entry.local = std::move(local);
            entry.central = std::move(central);
        }
    }

    std::uint64_t written = 0;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (Entry* entry : by_offset) {
        // Reading follows positions in the old archive and written those in the new one; they
        // drift apart as headers change size.
        std::uint64_t from = entry->data_start;
        const std::uint64_t new_offset = written;
        emit(entry->local.data(), entry->local.size());
        written += entry->local.size();
        while (ok && from < entry->span_end) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), entry->span_end - from));
            if (!ReadFullyAt(fd, from, chunk.data(), n)) {
                ok = false;
                break;
            }
            emit(chunk.data(), n);
            from += n;
            written += n;
        }
        if (new_offset > 0xFFFFFFFFu) ok = false;
        // Has to happen before the directory goes out below, for unconverted members too, since a
        // longer header ahead of them moves them.
        StoreLe32(&entry->central[42], static_cast<std::uint32_t>(new_offset));
    }
    const std::uint64_t new_directory_offset = written;
    // In directory order, not file order, so the members keep their places in the listing.
    for (const auto& entry : entries) {
        emit(entry.central.data(), entry.central.size());
        written += entry.central.size();
    }
    if (written - new_directory_offset > 0xFFFFFFFFu || new_directory_offset > 0xFFFFFFFFu) ok = false;
    // The copy brings the archive comment and the member count along; only the directory's size
    // and offset differ.
    Bytes end_record(tail.begin() + static_cast<std::ptrdiff_t>(end), tail.end());
    StoreLe32(&end_record[12], static_cast<std::uint32_t>(written - new_directory_offset));
    StoreLe32(&end_record[16], static_cast<std::uint32_t>(new_directory_offset));
    emit(end_record.data(), end_record.size());
    int why = ok ? 0 : errno != 0 ? errno : EFBIG;
    // Keeps the errno of the first failure, which later calls could overwrite.
    auto step = [&](bool done) {
        if (ok && !done) {
            ok = false;
            why = errno;
        }
    };
    step(!ok || pending == 0 || WriteAll(out, buffer.data(), pending));
    step(!ok || ::fchmod(out, info.st_mode & 07777) == 0);
    // Without the !ok test of its neighbours, so the descriptor is closed after a failure as well.
    // A close that fails also prevents the rename.
    step(::close(out) == 0);
    step(!ok || ::rename(temp_name.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(temp_name.c_str());
        error = std::string("cannot write the member names: ") + std::strerror(why);
        return false;
    }
    return true;
}

}  // namespace zkarc::zip
