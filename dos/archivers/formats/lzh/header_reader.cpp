#include "dos/archivers/formats/lzh/header_reader.h"

#include <algorithm>
#include <vector>

#include "dos/archivers/common/byte_order.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/common/dos_time.h"

namespace zkarc::lzh {
namespace {

// The three levels, little-endian (offsets from the start of the header):
//
//   level 0 and 1                     level 2
//   0   1  H (size from offset 2)     0   2  size of the whole header
//   1   1  checksum of [2, 2+H)
//   2   5  method                     2   5  method
//   7   4  packed size (level 1:      7   4  packed size of the data
//          data + extended headers)
//   11  4  original size              11  4  original size
//   15  4  DOS time, DOS date         15  4  Unix time
//   19  1  DOS attribute (level 1:    19  1  reserved (0x20)
//          0x20)
//   20  1  level                      20  1  level: 2
//   21  1  N name length              21  2  CRC-16 of the data
//   22  N  name ('\' or '/' between   23  1  OS id
//          folders)                   24  2  size of the first extended header
//   22+N 2 CRC-16 of the data         26     extended headers
//   level 0: anything up to 2+H is an extension of its own (Unix 'U')
//   level 3: as level 2 but [0] u16 4 (the width of its sizes), 24 u32
//            size of the whole header, 28 u32 size of the first extended
//            header, extended headers from 32 with u32 sizes
//   level 1: 24+N OS id, 25+N u16 size of the first extended header,
//            extended headers after the base (2+H)
//
// Extended header: [type][data][u16 size of the next one]; its size counts
// all three. 0x00 header CRC (u16, over the whole header with this field
// zero), 0x01 file name, 0x02 folders (0xFF between them), 0x40 DOS
// attribute (u16), 0x54 Unix time (u32).
constexpr std::size_t kMethod = 2, kPacked = 7, kOriginal = 11, kDateTime = 15, kAttr = 19, kLevel = 20,
                      kNameLength = 21, kName = 22;
constexpr std::size_t kLevel2Crc = 21, kLevel2Os = 23, kLevel2FirstExt = 24, kLevel2Base = 26;
constexpr std::size_t kLevel3Total = 24, kLevel3FirstExt = 28, kLevel3Base = 32;
// Longer extended headers are not an LHA archive any tool wrote.
constexpr std::size_t kMaxExtendedBytes = 1 << 20;

bool LooksLikeMethod(const std::uint8_t* m) {
    return m[0] == '-' && m[4] == '-' &&
           ((m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm'));
}

// Folder names from extended header 0x02 (or a name with separators):
// every separator becomes '\'.
std::string WithBackslashes(std::string text, bool ff_separates) {
    for (char& c : text) {
        const auto u = static_cast<std::uint8_t>(c);
        if (c == '/' || (ff_separates && u == 0xFF)) c = '\\';
    }
    return text;
}

class Parser {
public:
    Parser(const ArchiveBytes& bytes, std::uint64_t archive_size, std::uint64_t offset)
        : bytes_(bytes), size_(archive_size), offset_(offset) {}

    HeaderRead Run() {
        out_.header_offset = offset_;
        std::uint8_t first[2] = {0, 0};
        const std::size_t got = bytes_(offset_, first);
        if (got == 0 || first[0] == 0) {
            out_.status = HeaderRead::Status::End;
            return out_;
        }
        if (!Fetch(kName)) return Damaged("truncated header");
        if (!LooksLikeMethod(&raw_[kMethod])) return Damaged("not an LZH header");
        MemberHeader& h = out_.header;
        h.method.assign(reinterpret_cast<const char*>(&raw_[kMethod]), 5);
        h.level = raw_[kLevel];
        h.original_size = LoadLe32(&raw_[kOriginal]);
        switch (h.level) {
            case 0:
            case 1: return Level0Or1();
            case 2: return Level2();
            case 3: return Level3();
            default:
                out_.status = HeaderRead::Status::Unsupported;
                out_.why = "unsupported header level " + std::to_string(h.level);
                return out_;
        }
    }

private:
    HeaderRead Damaged(std::string why) {
        out_.status = HeaderRead::Status::Damaged;
        out_.why = std::move(why);
        return out_;
    }

    // Makes raw_ hold the first n bytes of the header.
    bool Fetch(std::size_t n) {
        if (raw_.size() >= n) return true;
        if (offset_ + n > size_) return false;
        const std::size_t had = raw_.size();
        raw_.resize(n);
        return bytes_(offset_ + had, std::span(raw_.data() + had, n - had)) == n - had;
    }

    HeaderRead Level0Or1() {
        MemberHeader& h = out_.header;
        const std::size_t base = 2 + raw_[0];
        const std::size_t n = raw_[kNameLength];
        const std::size_t needed = kName + n + 2 + (h.level == 1 ? 3 : 0);
        if (base < needed) return Damaged("header too short for its name");
        if (!Fetch(base)) return Damaged("truncated header");
        unsigned sum = 0;
        for (std::size_t i = 2; i < base; ++i) sum += raw_[i];
        if ((sum & 0xFF) != raw_[1]) return Damaged("header checksum error");
        h.dos_datetime = LoadLe32(&raw_[kDateTime]);
        h.attributes = raw_[kAttr];
        h.path = WithBackslashes(std::string(reinterpret_cast<const char*>(&raw_[kName]), n), false);
        h.crc = static_cast<std::uint16_t>(LoadLe16(&raw_[kName + n]));
        std::uint64_t packed = LoadLe32(&raw_[kPacked]);
        if (h.level == 0) {
            h.os_id = 0;
            return Finish(base, packed);
        }
        h.os_id = raw_[kName + n + 2];
        std::size_t ext_end = 0;
        if (!Extended(base - 2, ext_end)) return out_;
        const std::uint64_t ext_bytes = ext_end - base;
        if (ext_bytes > packed) return Damaged("extended headers larger than the member");
        return Finish(ext_end, packed - ext_bytes);
    }

    HeaderRead Level2() {
        MemberHeader& h = out_.header;
        if (!Fetch(kLevel2Base)) return Damaged("truncated header");
        const std::size_t total = LoadLe16(&raw_[0]);
        if (total < kLevel2Base) return Damaged("header too short");
        h.dos_datetime = DosDateTimeFromUnix(LoadLe32(&raw_[kDateTime]));
        h.attributes = kDosArchiveAttribute;
        h.crc = static_cast<std::uint16_t>(LoadLe16(&raw_[kLevel2Crc]));
        h.os_id = raw_[kLevel2Os];
        std::size_t ext_end = 0;
        if (!Extended(kLevel2FirstExt, ext_end)) return out_;
        // The stated size may end in one byte of padding past the last extension.
        if (ext_end > total) return Damaged("extended headers past the header size");
        if (!Fetch(total)) return Damaged("truncated header");
        return Finish(total, LoadLe32(&raw_[kPacked]));
    }

    HeaderRead Level3() {
        MemberHeader& h = out_.header;
        if (!Fetch(kLevel3Base)) return Damaged("truncated header");
        if (LoadLe16(&raw_[0]) != 4)
            return Damaged("level 3 header with sizes of " + std::to_string(LoadLe16(&raw_[0])) + " bytes");
        const std::uint64_t total = LoadLe32(&raw_[kLevel3Total]);
        if (total < kLevel3Base) return Damaged("header too short");
        if (total > kMaxExtendedBytes) return Damaged("extended headers too long");
        h.dos_datetime = DosDateTimeFromUnix(LoadLe32(&raw_[kDateTime]));
        h.attributes = kDosArchiveAttribute;
        h.crc = static_cast<std::uint16_t>(LoadLe16(&raw_[kLevel2Crc]));
        h.os_id = raw_[kLevel2Os];
        std::size_t ext_end = 0;
        if (!Extended(kLevel3FirstExt, ext_end, 4)) return out_;
        if (ext_end > total) return Damaged("extended headers past the header size");
        if (!Fetch(static_cast<std::size_t>(total))) return Damaged("truncated header");
        return Finish(total, LoadLe32(&raw_[kPacked]));
    }

    // Walks the extended headers whose first size field is at size_at
    // (sizes of `width` bytes: 2, or 4 in level 3); ext_end is where the
    // last one ends. False with out_ damaged.
    bool Extended(std::size_t size_at, std::size_t& ext_end, std::size_t width = 2) {
        const auto size_field = [&](std::size_t at) -> std::size_t {
            return width == 4 ? LoadLe32(&raw_[at]) : LoadLe16(&raw_[at]);
        };
        MemberHeader& h = out_.header;
        std::string name, folders;
        bool have_name = false, have_folders = false;
        std::size_t crc_at = 0;
        std::size_t next = size_field(size_at);
        std::size_t at = size_at + width;
        while (next != 0) {
            if (next < 1 + width) return Damaged("extended header too short"), false;
            if (next > kMaxExtendedBytes || at + next > kMaxExtendedBytes)
                return Damaged("extended headers too long"), false;
            if (!Fetch(at + next)) return Damaged("truncated header"), false;
            const std::uint8_t type = raw_[at];
            const std::size_t data = at + 1, length = next - 1 - width;
            const auto text = [&] { return std::string(reinterpret_cast<const char*>(&raw_[data]), length); };
            switch (type) {
                case 0x00:
                    if (length >= 2) crc_at = data;
                    break;
                case 0x01:
                    name = text();
                    have_name = true;
                    break;
                case 0x02:
                    folders = text();
                    have_folders = true;
                    break;
                case 0x40:
                    if (length >= 1) h.attributes = raw_[data];
                    break;
                case 0x54:
                    if (length >= 4 && h.level < 2) h.dos_datetime = DosDateTimeFromUnix(LoadLe32(&raw_[data]));
                    break;
                default: break;
            }
            at += next;
            next = size_field(at - width);
        }
        ext_end = at;
        if (crc_at != 0) {
            // Levels 2 and 3 count their padding in the header the CRC covers.
            const std::size_t covered = h.level == 3   ? LoadLe32(&raw_[kLevel3Total])
                                        : h.level == 2 ? LoadLe16(&raw_[0])
                                                       : ext_end;
            if (covered < ext_end || !Fetch(covered)) return Damaged("truncated header"), false;
            std::vector<std::uint8_t> copy(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(covered));
            const std::uint16_t stored = static_cast<std::uint16_t>(LoadLe16(&copy[crc_at]));
            copy[crc_at] = copy[crc_at + 1] = 0;
            if (Crc16Of(copy) != stored) return Damaged("header CRC error"), false;
        }
        if (have_name) h.path = WithBackslashes(name, false);
        if (have_folders) {
            std::string dir = WithBackslashes(folders, true);
            while (!dir.empty() && dir.back() == '\\') dir.pop_back();
            if (!dir.empty()) h.path = h.path.empty() ? dir : dir + "\\" + h.path;
        }
        return true;
    }

    HeaderRead Finish(std::uint64_t data_offset_in_header, std::uint64_t packed) {
        MemberHeader& h = out_.header;
        h.packed_size = packed;
        while (!h.path.empty() && h.path.back() == '\\') h.path.pop_back();
        out_.data_offset = offset_ + data_offset_in_header;
        out_.next_offset = out_.data_offset + packed;
        if (h.method == "-lhd-") {
            // Unix links travel as folder members named "name|target".
            if (auto bar = h.path.find('|'); bar != std::string::npos) {
                h.link_target = h.path.substr(bar + 1);
                h.path.resize(bar);
            }
        }
        if (out_.next_offset > size_) return Damaged("truncated: the data runs past the end of the archive");
        out_.status = HeaderRead::Status::Member;
        return out_;
    }

    const ArchiveBytes& bytes_;
    std::uint64_t size_, offset_;
    std::vector<std::uint8_t> raw_;
    HeaderRead out_;
};

}  // namespace

HeaderRead ReadHeaderAt(const ArchiveBytes& bytes, std::uint64_t archive_size, std::uint64_t offset) {
    return Parser(bytes, archive_size, offset).Run();
}

std::uint64_t FirstHeaderOffset(const ArchiveBytes& bytes, std::uint64_t archive_size) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, 1 << 16)));
    head.resize(bytes(0, head));
    if (head.size() >= 7 && LooksLikeMethod(&head[2])) return 0;
    for (std::size_t at = 2; at + 5 <= head.size(); ++at) {
        if (!LooksLikeMethod(&head[at])) continue;
        HeaderRead probe = ReadHeaderAt(bytes, archive_size, at - 2);
        if (probe.status == HeaderRead::Status::Member) return at - 2;
    }
    return 0;
}

}  // namespace zkarc::lzh
