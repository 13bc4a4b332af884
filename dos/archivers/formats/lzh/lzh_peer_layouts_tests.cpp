// Archives in layouts no writer of ours produces but peers read: -lz5-
// members (LArc's LZSS) far longer than one read of the archive reader,
// and level-3 headers. Each is crafted here and first shown to lhasa (and
// unar, when installed), so a fault found is ours and not the crafting's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_map>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/archive_reader.h"
#include "dos/archivers/formats/lzh/header_writer.h"
#include "dos/archivers/formats/lzh/lzh_test_support.h"
#include "tests/support/process.h"

namespace zkarc::lzh {
namespace {

using test::Bytes;

void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// -lz5-: groups of eight items behind a flag byte (bit set, LSB first: a
// literal byte); a match is two bytes, the 12-bit ring position it starts
// at and length - 3 in the low nibble. The 4 KiB ring is written from
// 4096 - 18 on. Matches here only reach back into the data itself.
Bytes PackLz5(const Bytes& data) {
    constexpr std::size_t kRing = 4096, kStart = kRing - 18, kMin = 3, kMax = 18;
    Bytes out;
    std::unordered_map<std::uint32_t, std::size_t> last;  // 3-byte prefix -> where it was seen
    std::size_t flag_at = 0, items = 8, pos = 0;
    auto key = [&](std::size_t at) { return data[at] | data[at + 1] << 8 | data[at + 2] << 16; };
    while (pos < data.size()) {
        if (items == 8) {
            flag_at = out.size();
            out.push_back(0);
            items = 0;
        }
        std::size_t length = 0, from = 0;
        if (pos + kMin <= data.size()) {
            auto seen = last.find(key(pos));
            if (seen != last.end() && pos - seen->second < kRing - kMax) {
                from = seen->second;
                while (length < kMax && pos + length < data.size() && data[from + length] == data[pos + length])
                    ++length;
            }
        }
        if (length >= kMin) {
            const std::size_t ring = (kStart + from) % kRing;
            out.push_back(static_cast<std::uint8_t>(ring));
            out.push_back(static_cast<std::uint8_t>((ring >> 4 & 0xF0) | (length - kMin)));
        } else {
            length = 1;
            out[flag_at] |= static_cast<std::uint8_t>(1u << items);
            out.push_back(data[pos]);
        }
        for (std::size_t i = 0; i < length; ++i, ++pos) {
            if (pos + kMin <= data.size()) last[key(pos)] = pos;
        }
        ++items;
    }
    return out;
}

// A level-3 header (u32 sizes everywhere) with a header CRC, name and
// folder extensions, followed by the data.
Bytes Level3Member(const std::string& method, const Bytes& packed, const Bytes& original, const std::string& folder,
                   const std::string& name) {
    Bytes ext;
    auto extension = [&](std::uint8_t type, const Bytes& data) {
        ext.push_back(type);
        ext.insert(ext.end(), data.begin(), data.end());
        Put32(ext, 0);  // the next one's size, patched below
    };
    std::vector<std::size_t> starts;
    starts.push_back(ext.size());
    extension(0x00, Bytes(2, 0));
    starts.push_back(ext.size());
    extension(0x01, Bytes(name.begin(), name.end()));
    Bytes dir(folder.begin(), folder.end());
    for (auto& c : dir) {
        if (c == '\\') c = 0xFF;
    }
    starts.push_back(ext.size());
    extension(0x02, dir);
    starts.push_back(ext.size());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        // Each extension ends with the size of the one after it.
        const std::size_t next = i + 2 < starts.size() ? starts[i + 2] - starts[i + 1] : 0;
        for (int k = 0; k < 4; ++k) ext[starts[i + 1] - 4 + k] = static_cast<std::uint8_t>(next >> (8 * k));
    }
    Bytes h;
    Put16(h, 4);
    h.insert(h.end(), method.begin(), method.end());
    Put32(h, static_cast<std::uint32_t>(packed.size()));
    Put32(h, static_cast<std::uint32_t>(original.size()));
    Put32(h, 1766404800);  // 2025-12-22 12:00 UTC
    h.push_back(0x20);
    h.push_back(3);
    Put16(h, Crc16Of(original));
    h.push_back('U');
    Put32(h, static_cast<std::uint32_t>(32 + ext.size()));
    Put32(h, static_cast<std::uint32_t>(starts[1] - starts[0]));
    const std::size_t crc_at = h.size() + 1;
    h.insert(h.end(), ext.begin(), ext.end());
    const std::uint16_t crc = Crc16Of(h);
    h[crc_at] = static_cast<std::uint8_t>(crc);
    h[crc_at + 1] = static_cast<std::uint8_t>(crc >> 8);
    h.insert(h.end(), packed.begin(), packed.end());
    return h;
}

Bytes Level1Member(const std::string& method, const Bytes& packed, const Bytes& original, const std::string& path) {
    MemberHeader header;
    header.method = method;
    header.packed_size = packed.size();
    header.original_size = original.size();
    header.dos_datetime = (45u << 9 | 12u << 5 | 22u) << 16;
    header.attributes = 0x20;
    header.crc = Crc16Of(original);
    header.path = path;
    Bytes out = *WriteLevel1Header(header);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

bool Have(const char* program) { return zk::testing::HaveTool(program); }

TEST(PeerLayouts, ReadAsLhasaAndUnarReadThem) {
    const Bytes text = test::Text(1200 * 1024, 5);
    const Bytes random = test::RandomBytes(300 * 1024, 9);
    const Bytes lz5_text = PackLz5(text), lz5_random = PackLz5(random);
    ASSERT_GT(lz5_text.size(), 4u * 65536) << "the member must span several reads";
    struct Member {
        Bytes bytes;       // header and data
        std::string path;  // as our reader names it
        std::string peer;  // as lhasa and unar write it
        Bytes content;
    };
    struct Case {
        std::string name;
        std::vector<Member> members;
    };
    const Bytes small = test::Text(3000, 2);
    const std::vector<Case> cases = {
        // Mixed case: lhasa shows all-capital DOS names in lower case.
        {"lz5 of 1.2 MB",
         {{Level1Member("-lz5-", lz5_text, text, "Big.txt"), "Big.txt", "Big.txt", text},
          {Level1Member("-lz5-", lz5_random, random, "Noise.bin"), "Noise.bin", "Noise.bin", random}}},
        {"level 3",
         {{Level3Member("-lh0-", small, small, "DOCS\\OLD", "readme.txt"), "DOCS\\OLD\\readme.txt",
           "DOCS/OLD/readme.txt", small},
          {Level3Member("-lz5-", lz5_text, text, "", "big.txt"), "big.txt", "big.txt", text}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto archive = dir.path() / "peer.lzh";
        Bytes bytes;
        for (const Member& m : c.members) bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
        bytes.push_back(kEndOfArchive);
        test::WriteFile(archive, bytes);

        // The crafting is right when the peers read it.
        std::vector<std::string> peers;
        if (Have("lhasa")) peers.push_back("cd '" + dir.path().string() + "/lhasa' && lhasa xq ../peer.lzh");
        if (Have("unar"))
            peers.push_back("unar -q -o '" + dir.path().string() + "/unar' -D '" + archive.string() + "'");
        ASSERT_FALSE(peers.empty()) << "neither lhasa nor unar is installed";
        std::filesystem::create_directories(dir.path() / "lhasa");
        for (const std::string& peer : peers) {
            ASSERT_EQ(test::Capture(peer + " >/dev/null 2>&1").status, 0) << peer;
        }
        for (const Member& m : c.members) {
            if (Have("lhasa")) {
                EXPECT_TRUE(test::ReadFile(dir.path() / "lhasa" / m.peer) == m.content) << "lhasa " << m.peer;
            }
            if (Have("unar")) {
                EXPECT_TRUE(test::ReadFile(dir.path() / "unar" / m.peer) == m.content) << "unar " << m.peer;
            }
        }

        int error = 0;
        auto reader = ArchiveReader::Open(archive, error);
        ASSERT_TRUE(reader.has_value()) << error;
        EXPECT_EQ(reader->damage(), "");
        ASSERT_EQ(reader->members().size(), c.members.size());
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const HeaderRead& member = reader->members()[i];
            EXPECT_EQ(member.header.path, c.members[i].path);
            Bytes got;
            const UnpackResult r = reader->Unpack(member, [&](std::span<const std::uint8_t> b) {
                got.insert(got.end(), b.begin(), b.end());
                return true;
            });
            EXPECT_EQ(r.status, UnpackResult::Status::Done);
            EXPECT_EQ(r.length, c.members[i].content.size()) << member.header.path;
            EXPECT_EQ(r.crc, member.header.crc) << member.header.path;
            EXPECT_TRUE(got == c.members[i].content) << member.header.path;
        }
    }
}

}  // namespace
}  // namespace zkarc::lzh
