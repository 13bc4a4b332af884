// The ARC/PAK codecs and container: every encoder round-trips, every decoder
// reads the era's own archives, and hostile data ends in an error for the
// member, never a crash, a hang or an unbounded allocation.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "dos/archivers/formats/arc/codec.h"
#include "dos/archivers/formats/arc/container.h"
#include "dos/archivers/formats/arc/crc16.h"
#include "dos/archivers/formats/arc/lzw_static.h"
#include "dos/archivers/formats/arc/member_codec.h"
#include "dos/archivers/formats/arc/rle90.h"
#include "dos/archivers/formats/arc/test_sha256.h"

namespace zkarc::arc {
namespace {

namespace fs = std::filesystem;
using Status = DecodeOutcome::Status;

const fs::path kFixtures = ZK_DOS_ERA_FIXTURES;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Text that LZW likes: words from a small vocabulary, lines, some long runs.
Bytes ProseBytes(std::size_t n, unsigned seed) {
    static const char* kWords[] = {"the", "archive", "member", "of", "DOS", "file", "crunch",
                                   "squash", "and", "to", "a", "header", "CRC", "is"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += kWords[rng() % 14];
        s += (rng() % 11 == 0) ? "\r\n" : " ";
        if (rng() % 97 == 0) s += std::string(rng() % 400, ' ');
    }
    s.resize(n);
    return Text(s);
}

struct Decoded {
    DecodeOutcome outcome;
    Bytes bytes;
};

Decoded Decode(std::uint8_t method, ByteSpan packed, std::uint64_t size, std::uint16_t crc) {
    Decoded d;
    d.outcome = DecodeMember(method, packed, size, crc, [&](const std::uint8_t* p, std::size_t n) {
        d.bytes.insert(d.bytes.end(), p, p + n);
        return true;
    });
    return d;
}

TEST(ArcCrc16, MatchesTheCheckValueAndTheBitwiseDefinition) {
    Bytes check = Text("123456789");
    EXPECT_EQ(ComputeCrc16(check.data(), check.size()), 0xBB3D);  // CRC-16/ARC check value
    Bytes data = RandomBytes(1000, 7);
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
        std::uint16_t c = 0;
        for (std::size_t i = 0; i < len; ++i) {
            c ^= data[i];
            for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        }
        Crc16 split;
        split.Update(data.data(), len / 3);
        split.Update(data.data() + len / 3, len - len / 3);
        EXPECT_EQ(split.value(), c) << "length " << len;
    }
}

TEST(ArcRle90, EncodesRunsTheWayArcAndNomarchReadThem) {
    struct Case {
        Bytes original;
        Bytes packed;
    };
    const Case cases[] = {
        {Text("AB"), Text("AB")},
        {Text("AAB"), Text("AAB")},
        {Text("AAAB"), {'A', 0x90, 3, 'B'}},
        {Bytes{0x90}, {0x90, 0x00}},
        // A run of 0x90 is never a repeat: the byte a repeat copies is the
        // one before the literal 0x90.
        {Bytes{0x90, 0x90, 0x90}, {0x90, 0, 0x90, 0, 0x90, 0}},
        {Bytes(300, 'x'), {'x', 0x90, 255, 'x', 0x90, 45}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rle90Encode(c.original), c.packed);
        CollectStage out;
        DecodePacked(c.packed, out);
        EXPECT_EQ(out.bytes, c.original);
    }
    // The decoder's state crosses buffer boundaries: 'A' 0x90 | 5.
    CollectStage out;
    Rle90Decoder rle(out);
    const std::uint8_t first[] = {'A', 0x90}, second[] = {5};
    rle.Write(first, 2);
    rle.Write(second, 1);
    rle.Finish();
    EXPECT_EQ(out.bytes, Bytes(5, 'A'));
    // After a literal 0x90 a repeat copies the byte before it (arc, nomarch).
    CollectStage after;
    DecodePacked(Bytes{'A', 0x90, 0, 0x90, 4}, after);
    EXPECT_EQ(after.bytes, (Bytes{'A', 0x90, 'A', 'A', 'A'}));
}

TEST(ArcEncoders, EveryMethodRoundTrips) {
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"0x90 runs", Bytes(1000, 0x90)},
        {"long run", Bytes(100000, 0)},
        {"all bytes", [] {
             Bytes b;
             for (int i = 0; i < 256 * 4; ++i) b.push_back(static_cast<std::uint8_t>(i));
             return b;
         }()},
        {"random", RandomBytes(70000, 1)},
        // Enough to fill both LZW tables and have the writers send CLEAR.
        {"prose", ProseBytes(600000, 2)},
        {"random then prose", [] {
             Bytes b = ProseBytes(200000, 3);
             Bytes r = RandomBytes(200000, 4);
             b.insert(b.end(), r.begin(), r.end());
             Bytes p = ProseBytes(200000, 5);
             b.insert(b.end(), p.begin(), p.end());
             return b;
         }()},
    };
    for (const auto& [what, original] : inputs) {
        std::uint16_t crc = ComputeCrc16(original.data(), original.size());
        for (std::uint8_t method : {2, 3, 4, 8, 9}) {
            EncodedMember m = EncodeSmallest(original, method);
            ASSERT_EQ(m.method, method);
            Decoded d = Decode(method, m.data, original.size(), crc);
            EXPECT_EQ(d.outcome.status, Status::Ok) << what << ", method " << int(method) << ": "
                                                    << d.outcome.detail;
            EXPECT_TRUE(d.bytes == original) << what << ", method " << int(method);
        }
    }
}

TEST(ArcEncoders, TheChoiceIsTheSmallestOfTheFive) {
    const std::vector<Bytes> inputs = {Bytes{}, Bytes(5000, 'z'), RandomBytes(5000, 9),
                                       ProseBytes(50000, 10), Text("a")};
    for (const Bytes& original : inputs) {
        EncodedMember best = EncodeSmallest(original);
        for (std::uint8_t method : {2, 3, 4, 8, 9}) {
            EncodedMember one = EncodeSmallest(original, method);
            EXPECT_LE(best.data.size(), one.data.size()) << "method " << int(method);
            if (one.data.size() == best.data.size()) {
                EXPECT_LE(best.method, method) << "a tie goes to the simpler method";
            }
        }
        Decoded d = Decode(best.method, best.data, original.size(),
                           ComputeCrc16(original.data(), original.size()));
        EXPECT_EQ(d.outcome.status, Status::Ok);
    }
}

// The archives of the era. MEMBERS.tsv gives the SHA-256 of each member.
TEST(ArcFixtures, TheEraArchivesDecodeExactly) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    const std::string license = "c71d239df91726fc519c6eb72d318ec65820627232b2f796219e87dcf35d0ab4";
    struct Case {
        const char* file;
        std::vector<std::pair<std::uint8_t, std::string>> members;  // method, sha256
        bool pak_records = false;
    };
    const Case cases[] = {
        {"arc-era/cpm.arc",
         {{4, "fc2769fe9c0c473e8dde316112aed12970c97b38f5cef9420b21015cfac0d2c9"},
          {3, "25784f644057784a5d9e5143e07f48e2be384eb00a8619a76725e6dfcb327e79"}}},
        {"arc-era/crunch.arc", {{8, license}}},
        {"arc-era/crunch2.arc", {{8, license}}},
        {"arc-era/squashed.arc", {{9, license}}},
        {"arc-era/store.arc", {{2, license}}},
        {"pak251/license.pak", {{11, license}}, true},
        {"pak251/license_crushed.pak", {{10, license}}, true},
        {"pak251/license_crunched.pak", {{8, license}}, true},
        {"pak251/license_squashed.pak", {{9, license}}, true},
    };
    for (const Case& c : cases) {
        ArchiveFile file(kFixtures / c.file);
        ArchiveIndex index = file.Scan();
        EXPECT_TRUE(index.end_marker) << c.file;
        EXPECT_TRUE(index.warnings.empty()) << c.file << ": " << index.warnings.front();
        ASSERT_EQ(index.members.size(), c.members.size()) << c.file;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const MemberHeader& h = index.members[i];
            EXPECT_EQ(h.method, c.members[i].first) << c.file;
            Bytes packed;
            ASSERT_TRUE(file.ReadData(h, packed));
            Decoded d = Decode(h.method, packed, h.original_size, h.crc);
            EXPECT_EQ(d.outcome.status, Status::Ok) << c.file << " " << h.name << ": " << d.outcome.detail;
            EXPECT_EQ(Sha256Hex(d.bytes), c.members[i].second) << c.file << " " << h.name;
        }
    }
}

TEST(ArcFixtures, AWrongCrcIsReportedAsOne) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    ArchiveFile file(kFixtures / "arc-era/wrongcrc16.arc");
    ArchiveIndex index = file.Scan();
    ASSERT_EQ(index.members.size(), 1u);
    Bytes packed;
    ASSERT_TRUE(file.ReadData(index.members[0], packed));
    const MemberHeader& h = index.members[0];
    EXPECT_EQ(Decode(h.method, packed, h.original_size, h.crc).outcome.status, Status::CrcError);
}

}  // namespace
}  // namespace zkarc::arc
