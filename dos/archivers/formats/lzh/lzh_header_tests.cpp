// Level-1 headers as we write them, byte for byte, and the header reader on
// our headers, on headers of the DOS programs and on damaged ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/header_reader.h"
#include "dos/archivers/formats/lzh/header_writer.h"
#include "dos/archivers/formats/lzh/lzh_test_support.h"

namespace zkarc::lzh {
namespace {

using test::Bytes;

// DOS packed form: the high 16 bits hold the date as years since 1980, month and day, the low 16
// the time. 46, 12 and 22 give 0x5D96 and 12 o'clock gives 0x6000, the same four bytes as in the
// table below.
constexpr std::uint32_t kNoon22Dec2026 = (46u << 9 | 12u << 5 | 22u) << 16 | (12u << 11);

// Tests below rely on positions that follow from these values: a base part of 36 bytes, a header
// of 53, and the header CRC at 49 and 50. A path of another length moves them, and the literals
// must follow.
MemberHeader Sample() {
    MemberHeader h;
    h.method = "-lh5-";
    h.packed_size = 100;
    h.original_size = 200;
    h.dos_datetime = kNoon22Dec2026;
    h.attributes = 0x21;  // read-only, archive
    h.crc = 0x1234;
    h.path = "SUB\\HELLO.TXT";
    return h;
}

TEST(HeaderWriter, Level1ByteForByte) {
    const Bytes got = *WriteLevel1Header(Sample());
    const std::uint8_t time_lo = 0x00, time_hi = 0x60, date_lo = 0x96, date_hi = 0x5D;
    Bytes want = {
        34,      0,                                                         // H = 36 - 2; checksum below
        '-',     'l',     'h',     '5',     '-',                            // method
        117,     0,       0,       0,                                       // packed: 100 data + 17 of extended headers
        200,     0,       0,       0,                                       // original size
        time_lo, time_hi, date_lo, date_hi,                                 // 12:00:00, 22 Dec 2026
        0x20,    1,                                                         // the byte readers expect, level 1
        9,       'H',     'E',     'L',     'L',  'O', '.', 'T', 'X', 'T',  // name without its folder
        0x34,    0x12,                                                      // CRC of the data
        'M',                                                                // MS-DOS
        7,       0,                                                         // first extended header: 7 bytes
        0x02,    'S',     'U',     'B',     0xFF, 5,   0,                   //   folders, 0xFF after each; next: 5
        0x40,    0x21,    0x00,    5,       0,                              //   attribute 0x21; next: 5
        0x00,    0,       0,       0,       0,                              //   header CRC (below); no next
    };
    // Bytes 2 to 35 are the H = 34 bytes after the size and checksum; extended headers are not
    // summed. This must be stored before the CRC is taken, because the CRC covers byte 1 too.
    unsigned sum = 0;
    for (std::size_t i = 2; i < 36; ++i) sum += want[i];
    want[1] = static_cast<std::uint8_t>(sum);
    // Taken while bytes 49 and 50 are still zero, then stored there low byte first. They lie past
    // the base part, so filling them leaves the checksum valid.
    const std::uint16_t crc = Crc16Of(want);
    want[49] = static_cast<std::uint8_t>(crc);
    want[50] = static_cast<std::uint8_t>(crc >> 8);
    EXPECT_EQ(got, want);
}

TEST(HeaderWriter, ShortestHeaderAndLongNames) {
    MemberHeader h = Sample();
    h.path = "A";
    h.attributes = kDosArchiveAttribute;
    // 22 fixed bytes, 1 of name, 2 of CRC, the OS byte and a 2-byte next size make 28; the size
    // byte leaves out the first two, hence 26.
    const Bytes plain = *WriteLevel1Header(h);
    EXPECT_EQ(plain.size(), 28u + 5u);  // base, then only the header CRC
    EXPECT_EQ(plain[0], 26);

    h.path = std::string(240, 'N');  // does not fit the one-byte header size
    // With the name inside, the base would take 27 + 240 = 267 bytes and need a size byte of 265,
    // above 255. Without it the base ends at byte 26, so byte 27 is the type of the first extended
    // header.
    const Bytes long_name = *WriteLevel1Header(h);
    EXPECT_EQ(long_name[21], 0);     // name length 0 in the base...
    EXPECT_EQ(long_name[27], 0x01);  // ...the name in extended header 0x01

    // One more than a four-byte size field can hold; the writer must return no header, not a size
    // wrapped to 0.
    h.original_size = 0x100000000ull;
    EXPECT_FALSE(WriteLevel1Header(h).has_value());
}

// The returned function keeps a reference, so the bytes must outlive it.
ArchiveBytes Over(const Bytes& bytes) {
    return [&bytes](std::uint64_t offset, std::span<std::uint8_t> buf) -> std::size_t {
        // Has to come before the subtraction, which is unsigned and would wrap for an offset past
        // the end.
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(buf.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
        return n;
    };
}

// A header followed by its data (zeros) and the end byte.
Bytes WithData(Bytes header, std::size_t data) {
    header.insert(header.end(), data, 0);
    header.push_back(kEndOfArchive);
    return header;
}

TEST(HeaderReader, ReadsWhatTheWriterWrote) {
    // No folder, nested folders, a name too long for the base part, and bytes above 0x7F that must
    // come back unchanged.
    const std::vector<std::string> paths = {"HELLO.TXT", "SUB\\DIR\\X", std::string(240, 'N'), "\x80\x9A.TXT"};
    for (const std::string& path : paths) {
        MemberHeader h = Sample();
        h.path = path;
        const Bytes header = *WriteLevel1Header(h);
        const Bytes archive = WithData(header, 100);
        const HeaderRead r = ReadHeaderAt(Over(archive), archive.size(), 0);
        ASSERT_EQ(r.status, HeaderRead::Status::Member) << r.why;
        EXPECT_EQ(r.header.path, path);
        EXPECT_EQ(r.header.method, "-lh5-");
        // The stored field also counts the extended headers, so the reader has to take them off to
        // get back to 100.
        EXPECT_EQ(r.header.packed_size, 100u);
        EXPECT_EQ(r.header.original_size, 200u);
        EXPECT_EQ(r.header.dos_datetime, kNoon22Dec2026);
        EXPECT_EQ(r.header.attributes, 0x21);
        EXPECT_EQ(r.header.crc, 0x1234);
        EXPECT_EQ(r.header.os_id, 'M');
        EXPECT_EQ(r.data_offset, header.size());
        EXPECT_EQ(r.next_offset, header.size() + 100);
        // This offset holds the end byte. The next line asks at the archive's size, where no byte
        // is left, and that must count as an end too, not as damage.
        EXPECT_EQ(ReadHeaderAt(Over(archive), archive.size(), r.next_offset).status, HeaderRead::Status::End);
        EXPECT_EQ(ReadHeaderAt(Over(archive), archive.size(), archive.size()).status, HeaderRead::Status::End);
    }
}

TEST(HeaderReader, RefusesDamagedHeaders) {
    const Bytes good = WithData(*WriteLevel1Header(Sample()), 100);
    struct Case {
        std::string name;
        std::function<void(Bytes&)> damage;
        std::string why;
        HeaderRead::Status status = HeaderRead::Status::Damaged;
    };
    // Positions refer to the 53-byte sample header. With 100 data bytes and the end byte it makes
    // 154; cutting 10 leaves 144, short of the 153 needed. A packed size of 10 is less than the 17
    // bytes of extended headers it must include.
    const std::vector<Case> cases = {
        {"checksum", [](Bytes& b) { b[1] ^= 1; }, "header checksum error"},
        {"header CRC", [](Bytes& b) { b[49] ^= 1; }, "header CRC error"},
        {"data past the end", [](Bytes& b) { b.erase(b.end() - 10, b.end()); }, "truncated"},
        {"cut in the header", [](Bytes& b) { b.resize(30); }, "truncated header"},
        {"extended header of 1 byte", [](Bytes& b) { b[34] = 1; }, "extended header too short"},
        {"not a method", [](Bytes& b) { b[2] = 'x'; }, "not an LZH header"},
        {"level 4", [](Bytes& b) { b[20] = 4; }, "unsupported header level 4", HeaderRead::Status::Unsupported},
        {"extended headers longer than the member", [](Bytes& b) { b[7] = 10; }, "larger than the member"},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        // Keep the checksum and the CRC right where the case is about something else.
        if (c.name != "checksum" && bad.size() >= 36) {
            unsigned sum = 0;
            for (std::size_t i = 2; i < 36; ++i) sum += bad[i];
            bad[1] = static_cast<std::uint8_t>(sum);
        }
        // Runs after the checksum is redone, since the CRC covers byte 1. The case cut to 30 bytes
        // is too short for either repair.
        if (c.name != "header CRC" && bad.size() >= 53) {
            bad[49] = bad[50] = 0;
            const std::uint16_t crc = Crc16Of(std::span(bad.data(), 53));
            bad[49] = static_cast<std::uint8_t>(crc);
            bad[50] = static_cast<std::uint8_t>(crc >> 8);
        }
        const HeaderRead r = ReadHeaderAt(Over(bad), bad.size(), 0);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.name << ": " << r.why;
    }
}

TEST(HeaderReader, HeadersOfTheDosPrograms) {
    const std::filesystem::path fixtures = zk::testing::EraFixtures();
    ZK_NEED_FIXTURE(fixtures);
    struct Case {
        std::string file;
        int level;
        std::string path;
        std::string link;
    };
    // Level -1 leaves the level unchecked. Whichever separator the file uses, the expected paths
    // have backslashes.
    const std::vector<Case> cases = {
        {"lha213/subdir.lzh", 1, "SUBDIR\\SUBDIR2\\HELLO.TXT", ""},       // folders in extended header 0x02
        {"lharc113/subdir.lzh", 0, "SUBDIR\\SUBDIR2\\HELLO.TXT", ""},     // '\' in a level-0 name
        {"regression/unixsep.lzh", 0, "SUBDIR\\SUBDIR2\\HELLO.TXT", ""},  // '/' in a level-0 name
        {"lha213/lh5.lzh", 1, "GPL-2", ""},
        {"regression/symlink2.lzh", -1, "etc", "..\\..\\etc"},
    };
    for (const Case& c : cases) {
        const Bytes archive = test::ReadFile(fixtures / c.file);
        const HeaderRead r = ReadHeaderAt(Over(archive), archive.size(), 0);
        ASSERT_EQ(r.status, HeaderRead::Status::Member) << c.file << ": " << r.why;
        if (c.level >= 0) {
            EXPECT_EQ(r.header.level, c.level) << c.file;
        }
        EXPECT_EQ(r.header.path, c.path) << c.file;
        EXPECT_EQ(r.header.link_target, c.link) << c.file;
    }
}

TEST(HeaderReader, FindsTheArchiveBehindAProgram) {
    // Filler without a header, so the search must pass over 5000 bytes before it finds one.
    Bytes sfx(5000, 0x90);
    const Bytes member = WithData(*WriteLevel1Header(Sample()), 100);
    sfx.insert(sfx.end(), member.begin(), member.end());
    EXPECT_EQ(FirstHeaderOffset(Over(sfx), sfx.size()), 5000u);
    // With nothing in front, the search must stop at the very first byte.
    EXPECT_EQ(FirstHeaderOffset(Over(member), member.size()), 0u);
}

}  // namespace
}  // namespace zkarc::lzh
