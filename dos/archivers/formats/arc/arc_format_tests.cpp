// The ARC/PAK codecs and container: every encoder round-trips, every decoder
// reads the era's own archives, and hostile data ends in an error for the
// member, never a crash, a hang or an unbounded allocation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "dos/archivers/formats/arc/codec.h"
#include "dos/archivers/formats/arc/container.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/arc/lzw_static.h"
#include "dos/archivers/formats/arc/member_codec.h"
#include "dos/archivers/formats/arc/rle90.h"
#include "dos/archivers/formats/arc/test_sha256.h"
#include "tests/support/failing_source.h"
#include "tests/support/fixtures.h"

namespace zkarc::arc {
namespace {

namespace fs = std::filesystem;
using Status = DecodeOutcome::Status;

const fs::path kFixtures = zk::testing::EraFixtures();

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The standard fixes the output of mt19937 for a given seed, so the same call gives the same bytes
// on each platform and a failure can be repeated.
Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Text that LZW likes: words from a small vocabulary, lines, some long runs.
Bytes ProseBytes(std::size_t n, unsigned seed) {
    // The `% 14` below is the number of words here and has to change with the list, as the index
    // is not checked.
    static const char* kWords[] = {"the",    "archive", "member", "of", "DOS",    "file", "crunch",
                                   "squash", "and",     "to",     "a",  "header", "CRC",  "is"};
    std::mt19937 rng(seed);
    std::string s;
    // The loop overshoots, and the resize cuts the text to exactly n bytes, perhaps in the middle
    // of a word. Runs of spaces reach 399, beyond the 255 that a single run-length count can hold.
    while (s.size() < n) {
        s += kWords[rng() % 14];
        s += (rng() % 11 == 0) ? "\r\n" : " ";
        if (rng() % 97 == 0) s += std::string(rng() % 400, ' ');
    }
    s.resize(n);
    return Text(s);
}

// bytes is filled even when the outcome is an error, so a test can check how much came out before
// the decoder stopped.
struct Decoded {
    DecodeOutcome outcome;
    Bytes bytes;
};

// size and crc are what a member's header would declare, passed separately so that a test can pair
// the data with values that do not belong to it.
Decoded Decode(std::uint8_t method, ByteSpan packed, std::uint64_t size, std::uint16_t crc) {
    Decoded d;
    MemorySource in(packed);
    CollectSink out;
    d.outcome = DecodeMember(method, in, size, crc, out);
    d.bytes = std::move(out.bytes);
    return d;
}

// Nothing DecodePacked reports is looked at here; a failure shows only as different bytes in the
// caller's comparison.
Bytes Unpacked(const Bytes& packed) {
    MemorySource in(packed);
    CollectSink out;
    DecodePacked(in, out, {});
    return out.bytes;
}

TEST(ArcCrc16, MatchesTheCheckValueAndTheBitwiseDefinition) {
    Bytes check = Text("123456789");
    EXPECT_EQ(Crc16Of(check.data(), check.size()), 0xBB3D);  // CRC-16/ARC check value
    Bytes data = RandomBytes(1000, 7);
    // Length 0 must give the starting value 0, and 7, 8 and 9 lie on both sides of an eight-byte
    // step.
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
        std::uint16_t c = 0;
        for (std::size_t i = 0; i < len; ++i) {
            c ^= data[i];
            // The checksum worked out one bit at a time, low bit first; 0xA001 is the polynomial
            // 0x8005 with its bits reversed.
            for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        }
        // Two uneven updates must equal one pass, so the state has to carry over: length 8 is fed
        // as 2 and 6 bytes, length 1 as 0 and 1.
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
    // A repeat is the byte, 0x90 and a count that includes the byte itself. Three equal bytes are
    // the shortest run packed, so \"AAB\" stays as it is. The count is one byte, so 300 is split
    // into 255 and 45, and the second part starts with its own 'x'. A literal 0x90 is written with
    // a count of 0.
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
        EXPECT_EQ(Unpacked(c.packed), c.original);
    }
    // The decoder's state crosses buffer boundaries: 'A' 0x90 | 5.
    CollectSink out;
    Rle90Decoder rle(out);
    const std::uint8_t first[] = {'A', 0x90}, second[] = {5};
    rle.Write(first, 2);
    rle.Write(second, 1);
    rle.Finish();
    // The 'A' went out before the count arrived, and the 5 includes it, so four copies follow.
    EXPECT_EQ(out.bytes, Bytes(5, 'A'));
    // After a literal 0x90 a repeat copies the byte before it (arc, nomarch).
    EXPECT_EQ(Unpacked(Bytes{'A', 0x90, 0, 0x90, 4}), (Bytes{'A', 0x90, 'A', 'A', 'A'}));
}

// Each method is forced in turn, whatever its size. Methods 5, 6 and 7 are absent because their
// packed data comes from the encoder written further down in these tests.
TEST(ArcEncoders, EveryMethodRoundTrips) {
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"0x90 runs", Bytes(1000, 0x90)},
        {"long run", Bytes(100000, 0)},
        {"all bytes",
         [] {
             // Each byte value four times, with no two equal neighbours: there is no run to pack,
             // and the only special byte for the run-length step is the literal 0x90.
             Bytes b;
             for (int i = 0; i < 256 * 4; ++i) b.push_back(static_cast<std::uint8_t>(i));
             return b;
         }()},
        {"random", RandomBytes(70000, 1)},
        // Enough to fill both LZW tables and have the writers send CLEAR.
        {"prose", ProseBytes(600000, 2)},
        {"random then prose",
         [] {
             // The LZW tables fill with strings from the words, then meet noise that hardly
             // matches them, then words again, so a codec that handles its table wrongly when the
             // data changes loses its place here.
             Bytes b = ProseBytes(200000, 3);
             Bytes r = RandomBytes(200000, 4);
             b.insert(b.end(), r.begin(), r.end());
             Bytes p = ProseBytes(200000, 5);
             b.insert(b.end(), p.begin(), p.end());
             return b;
         }()},
    };
    for (const auto& [what, original] : inputs) {
        std::uint16_t crc = Crc16Of(original.data(), original.size());
        for (std::uint8_t method : {2, 3, 4, 8, 9, 10, 11}) {
            EncodedMember m = EncodeSmallest(original, method);
            // A forced method has to be kept even where another would be smaller, as with random
            // or empty input. Decoding with a different method than the one used would only hide
            // the cause, so the test stops here.
            ASSERT_EQ(m.method, method) << what;
            Decoded d = Decode(method, m.data, original.size(), crc);
            EXPECT_EQ(d.outcome.status, Status::Ok) << what << ", method " << int(method) << ": " << d.outcome.detail;
            EXPECT_TRUE(d.bytes == original) << what << ", method " << int(method);
        }
    }
}

TEST(ArcEncoders, TheChoiceIsTheSmallestOfTheFive) {
    const std::vector<Bytes> inputs = {Bytes{}, Bytes(5000, 'z'), RandomBytes(5000, 9), ProseBytes(50000, 10),
                                       Text("a")};
    for (const Bytes& original : inputs) {
        EncodedMember best = EncodeSmallest(original);
        for (std::uint8_t method : {2, 3, 4, 8, 9}) {
            EncodedMember one = EncodeSmallest(original, method);
            EXPECT_LE(best.data.size(), one.data.size()) << "method " << int(method);
            // At equal size the lower method number has to win: 3 may not be returned where 2 is
            // just as small.
            if (one.data.size() == best.data.size()) {
                EXPECT_LE(best.method, method) << "a tie goes to the simpler method";
            }
        }
        // The winner is decoded as well, since a small size proves nothing if the data cannot be
        // read back.
        Decoded d = Decode(best.method, best.data, original.size(), Crc16Of(original.data(), original.size()));
        EXPECT_EQ(d.outcome.status, Status::Ok);
    }
}

// PAK's writer adds crushed (and distilled on request) to the ARC methods:
// on text crushed wins over squashed, and the choice is still the smallest.
TEST(ArcEncoders, PakMethodsJoinTheChoice) {
    const Bytes prose = ProseBytes(300000, 11);
    // These are the extra methods that may compete, passed as the third argument; with none given,
    // the choice stays among the ARC methods.
    const std::uint8_t crushed[] = {10}, both[] = {10, 11};
    const EncodedMember arc = EncodeSmallest(prose);
    // nullopt leaves the method open, so 10 has to win on size and not because it was asked for.
    const EncodedMember pak = EncodeSmallest(prose, std::nullopt, crushed);
    EXPECT_EQ(pak.method, 10);
    EXPECT_LT(pak.data.size(), arc.data.size()) << "crushed against method " << int(arc.method);
    // The inputs pull in different directions: text, noise that hardly packs, a single long run,
    // and nothing at all. Allowing more methods must not make the result larger for any of them.
    for (const Bytes& original : {prose, RandomBytes(5000, 12), Bytes(3000, 'q'), Bytes{}}) {
        const EncodedMember best = EncodeSmallest(original, std::nullopt, both);
        for (std::uint8_t method : {2, 3, 4, 8, 9, 10, 11}) {
            EXPECT_LE(best.data.size(), EncodeSmallest(original, method).data.size()) << "method " << int(method);
        }
        Decoded d = Decode(best.method, best.data, original.size(), Crc16Of(original.data(), original.size()));
        EXPECT_EQ(d.outcome.status, Status::Ok) << int(best.method);
        EXPECT_TRUE(d.bytes == original) << int(best.method);
    }
}

// The archives of the era. MEMBERS.tsv gives the SHA-256 of each member.
TEST(ArcFixtures, TheEraArchivesDecodeExactly) {
    ZK_NEED_FIXTURE(kFixtures);
    // One digest serves all the archives except cpm.arc: they hold the same text packed by
    // different methods, so each decoder has to arrive at identical bytes.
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
        // front() is not called on an empty list: the message after the check is evaluated only
        // when the check has failed, and then there is a warning to show.
        EXPECT_TRUE(index.warnings.empty()) << c.file << ": " << index.warnings.front();
        // The loop below indexes both lists with one counter, so a differing count has to end the
        // test here.
        ASSERT_EQ(index.members.size(), c.members.size()) << c.file;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const MemberHeader& h = index.members[i];
            EXPECT_EQ(h.method, c.members[i].first) << c.file;
            Bytes packed;
            ASSERT_TRUE(file.ReadData(h, packed));
            Decoded d = Decode(h.method, packed, h.original_size, h.crc);
            EXPECT_EQ(d.outcome.status, Status::Ok) << c.file << " " << h.name << ": " << d.outcome.detail;
            // The digest is independent of the archive, while the decoder's own check relies on
            // the size and CRC stored in the same header.
            EXPECT_EQ(Sha256Hex(d.bytes), c.members[i].second) << c.file << " " << h.name;
        }
    }
}

TEST(ArcFixtures, AWrongCrcIsReportedAsOne) {
    ZK_NEED_FIXTURE(kFixtures);
    ArchiveFile file(kFixtures / "arc-era/wrongcrc16.arc");
    ArchiveIndex index = file.Scan();
    // Ends the test before members[0] is used on an empty list.
    ASSERT_EQ(index.members.size(), 1u);
    Bytes packed;
    ASSERT_TRUE(file.ReadData(index.members[0], packed));
    const MemberHeader& h = index.members[0];
    // The stored checksum is what disagrees here, and that has to be told apart from Corrupt, the
    // status for data that cannot be decoded.
    EXPECT_EQ(Decode(h.method, packed, h.original_size, h.crc).outcome.status, Status::CrcError);
}

// Takes two digits per byte; an odd last digit is dropped, so \"52b\" gives the single byte 0x52.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The old LZW as ARC 4 wrote it, by the table's placement rules: greedy
// longest match, a new string (previous code, next byte) per code sent,
// codes packed two to three bytes. The output of this encoder for the data
// below (and for 28 KB of mixed text and noise, which fills the table) was
// checked with `arc t` (methods 5, 6, 7) and `nomarch -t` (5, 6).
Bytes EncodeStaticLzw(ByteSpan data, StaticLzwHash hash) {
    // A code is the slot the table gave a string, not a running number. The hash therefore shapes
    // the output itself, and strings have to be added in the order a decoder will add them.
    auto table = std::make_unique<StaticLzwTable>(hash);
    std::vector<int> codes;
    if (!data.empty()) {
        // The single bytes are found under kNoPred without having been added here, so the table
        // must hold them from the start.
        int pred = table->Find(StaticLzwTable::kNoPred, data[0]);
        for (std::size_t i = 1; i < data.size(); ++i) {
            // For \"ABAB\": (A,B) is unknown, so A is sent, AB is added and the match restarts at
            // B; (B,A) is unknown, so B is sent and BA is added; (A,B) is now known and the match
            // grows to AB, which is sent after the loop. Three codes result.
            int slot = table->Find(static_cast<std::uint16_t>(pred), data[i]);
            if (slot >= 0) {
                pred = slot;
                continue;
            }
            codes.push_back(pred);
            table->Add(static_cast<std::uint16_t>(pred), data[i]);
            pred = table->Find(StaticLzwTable::kNoPred, data[i]);
        }
        // The last match is still pending when the input ends; as data is not empty here, there is
        // one to send.
        codes.push_back(pred);
    }
    Bytes out;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        // Codes must fit in 12 bits. The pair 0x123 and 0x456 becomes 12 34 56: the middle byte
        // holds the low four bits of the first and the high four of the second. A last code on its
        // own takes two bytes, so 0x123 becomes 12 30.
        int a = codes[i];
        int b = i + 1 < codes.size() ? codes[i + 1] : -1;
        out.push_back(static_cast<std::uint8_t>(a >> 4));
        out.push_back(static_cast<std::uint8_t>(((a & 15) << 4) | (b >= 0 ? b >> 8 : 0)));
        if (b >= 0) out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

TEST(ArcOldLzw, HandBuiltVectorsOfMethodsFiveToSeven) {
    struct Case {
        std::uint8_t method;
        std::string original;
        const char* packed_hex;  // as the encoder above makes it; see there
        std::uint16_t crc;
    };
    // The first case can be counted by hand: the 24 letters split into T O B E O R N O T TO BE OR
    // TOB EO RN OT, which is 16 codes of 12 bits, or 24 bytes.
    const Case cases[] = {
        {5, "TOBEORNOTTOBEORTOBEORNOT", "52b3df0821483df4a639c3df52b67848f28537cfdcf22348", 0xd924},
        {6, "ABABABA\x90\x90ZZZZZZZZZZABABABAB", "0a5082d6698b4ff8003986bb4ff24198b3775ae0", 0x1e18},
        {7, "TOBEORNOTTOBEORTOBEORNOT#" + std::string(20, '-'),
         "6f308e3213c408e1315ad08e6f35028a65458c42b369fb071e2eac3afeb3", 0xc16e},
    };
    for (const Case& c : cases) {
        Bytes original = Text(c.original);
        Bytes packed = FromHex(c.packed_hex);
        // Method 5 feeds the data straight to the LZW step, while 6 and 7 pack runs first. The CRC
        // is of the original bytes in each case.
        Bytes lzw_input = c.method == 5 ? original : Rle90Encode(original);
        // Comparing with the fixed bytes ties the encoder down, so that it and the decoder cannot
        // drift together unnoticed.
        EXPECT_EQ(EncodeStaticLzw(lzw_input, c.method == 7 ? StaticLzwHash::New : StaticLzwHash::Old), packed);
        EXPECT_EQ(Crc16Of(original.data(), original.size()), c.crc);
        Decoded d = Decode(c.method, packed, original.size(), c.crc);
        EXPECT_EQ(d.outcome.status, Status::Ok) << "method " << int(c.method) << ": " << d.outcome.detail;
        EXPECT_TRUE(d.bytes == original) << "method " << int(c.method);
    }
    // Past the point where the table is full, and with collision chains.
    Bytes mixed = ProseBytes(40000, 11);
    // Noise seldom matches a known string, so nearly each byte asks for a new table entry.
    Bytes noise = RandomBytes(20000, 12);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    std::uint16_t crc = Crc16Of(mixed.data(), mixed.size());
    for (std::uint8_t method : {5, 6, 7}) {
        Bytes input = method == 5 ? mixed : Rle90Encode(mixed);
        Bytes packed = EncodeStaticLzw(input, method == 7 ? StaticLzwHash::New : StaticLzwHash::Old);
        Decoded d = Decode(method, packed, mixed.size(), crc);
        // Only the status is compared here; the CRC handed to Decode vouches for the bytes.
        EXPECT_EQ(d.outcome.status, Status::Ok) << "method " << int(method) << ": " << d.outcome.detail;
    }
}

// Damaged data for every method: each case must end, with the output held
// to the declared size; most end as Corrupt or CrcError, none as Ok with
// wrong bytes.
TEST(ArcHostile, DamagedStreamsEndInAnErrorNeverACrashOrAHang) {
    Bytes original = ProseBytes(30000, 21);
    const std::uint16_t crc = Crc16Of(original.data(), original.size());
    // Holds one undamaged packed stream per method, from which the damaged copies below are made.
    std::vector<std::pair<std::uint8_t, Bytes>> streams;
    for (std::uint8_t method : {2, 3, 4, 8, 9}) streams.push_back({method, EncodeSmallest(original, method).data});
    for (std::uint8_t method : {5, 6, 7}) {
        Bytes input = method == 5 ? original : Rle90Encode(original);
        streams.push_back({method, EncodeStaticLzw(input, method == 7 ? StaticLzwHash::New : StaticLzwHash::Old)});
    }
    // Methods 10 and 11 use streams from real archives. Those do not hold `original`, yet the
    // checks below still apply: output stays within the size given, and an Ok would need exactly
    // the prose. Without the fixtures the two are left out, except in CI, where that is a failure.
    if (fs::exists(kFixtures)) {
        for (const char* name : {"pak251/license.pak", "pak251/license_crushed.pak"}) {
            ArchiveFile file(kFixtures / name);
            Bytes packed;
            // The index that Scan returns is a temporary, but it lives until ReadData has
            // returned, so the reference to its member holds. at(0) throws if no member was found.
            ASSERT_TRUE(file.ReadData(file.Scan().members.at(0), packed));
            streams.push_back(
                {name == std::string("pak251/license.pak") ? std::uint8_t{11} : std::uint8_t{10}, packed});
        }
    } else if (zk::testing::InCi()) {
        ADD_FAILURE() << "fixture missing (CI=true): " << kFixtures;
    }
    // One generator with a fixed seed serves all the streams, so a failure repeats, but adding a
    // stream changes the damage done to those after it.
    std::mt19937 rng(99);
    for (const auto& [method, good] : streams) {
        std::vector<Bytes> damaged;
        damaged.push_back(Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));  // truncated
        for (int k = 0; k < 40; ++k) {
            Bytes flipped = good;
            // Copy k gets 1 + k % 4 flips, so one to four bits, each number used for ten of the 40
            // copies.
            for (int f = 0; f < 1 + k % 4; ++f)
                flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1 << (rng() % 8));
            damaged.push_back(std::move(flipped));
        }
        // Seeded with the method number, so each method gets noise of its own.
        damaged.push_back(RandomBytes(5000, static_cast<unsigned>(method)));
        for (const Bytes& bad : damaged) {
            // Two flips can hit the same bit and cancel out, which leaves the good stream, for
            // which an Ok would be right.
            if (bad == good) continue;
            Decoded d = Decode(method, bad, original.size(), crc);
            EXPECT_LE(d.bytes.size(), original.size());
            // A flip may land in bits that carry nothing, so Ok is accepted, but only with exactly
            // the original bytes.
            if (d.outcome.status == Status::Ok) {
                EXPECT_TRUE(d.bytes == original) << "method " << int(method) << " passed damaged data";
            }
        }
    }
    // A header may promise 4 GB: the output stops where the data does and
    // nothing of that size is allocated.
    Decoded huge = Decode(3, Bytes{'A', 0x90, 0xFF}, 0xFFFFFFFFu, 0);
    // 'A', 0x90, 0xFF gives 'A' and 254 more, 255 bytes in all, far short of the size declared;
    // data that ends early counts as Corrupt.
    EXPECT_EQ(huge.outcome.status, Status::Corrupt);
    EXPECT_EQ(huge.bytes.size(), 255u);
    // An unknown method number has its own status, so a caller can tell it from damage.
    EXPECT_EQ(Decode(12, Bytes{1, 2}, 2, 0).outcome.status, Status::UnknownMethod);
}

// Builds a header and packed data with no end marker after them, so the tests can join members and
// add, omit or cut what follows.
Bytes Member(std::string name, std::uint8_t method, const Bytes& original) {
    EncodedMember m = EncodeSmallest(original, method);
    MemberHeader h;
    h.method = m.method;
    h.name = std::move(name);
    h.packed_size = static_cast<std::uint32_t>(m.data.size());
    h.original_size = static_cast<std::uint32_t>(original.size());
    h.crc = Crc16Of(original.data(), original.size());
    h.date = 0x5A21;
    h.time = 0x6000;
    Bytes out = EncodeHeader(h);
    out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

// The file lasts as long as the object. The process id keeps parallel runs apart and the counter
// keeps files of one run apart, as several exist at once in a test.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        path_ = fs::temp_directory_path() /
                ("zk_arc_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        FILE* f = std::fopen(path_.c_str(), "wb");
        // With no content the file is still created, as the \"empty file\" case needs, and fwrite
        // is not handed the data pointer of an empty vector.
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~TempFile() { fs::remove(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(ArcContainer, HeaderLayoutFieldByField) {
    MemberHeader h;
    h.method = 8;
    h.name = "README.TXT";
    // The four bytes all differ, so a wrong byte order or a shifted field shows up in the
    // comparison.
    h.packed_size = 0x01020304;
    // The top seven bits count years from 1980: 0x5A21 >> 9 is 45. In the time below, the top five
    // bits are the hour: 0x6000 >> 11 is 12.
    h.date = 0x5A21;  // 2025-01-01
    h.time = 0x6000;  // 12:00:00
    h.crc = 0xBEEF;
    h.original_size = 0x0A0B0C0D;
    // 29 bytes in all, with numbers low byte first, so 0x01020304 is stored as 04 03 02 01. The
    // name takes 10 of its 13 bytes and zeros fill the rest.
    Bytes expected = {0x1A, 8,                                                        // mark, method
                      'R',  'E',  'A',  'D',  'M', 'E', '.', 'T', 'X', 'T', 0, 0, 0,  // name[13]
                      0x04, 0x03, 0x02, 0x01,                                         // packed size
                      0x21, 0x5A, 0x00, 0x60,                                         // date, time
                      0xEF, 0xBE,                                                     // CRC-16
                      0x0D, 0x0C, 0x0B, 0x0A};                                        // original size
    EXPECT_EQ(EncodeHeader(h), expected);
    // Parsing the fixed bytes, not EncodeHeader's result, keeps the two directions from agreeing
    // on a shared mistake.
    auto parsed = ParseHeader(expected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "README.TXT");
    EXPECT_EQ(parsed->original_size, h.original_size);
    EXPECT_EQ(parsed->crc, h.crc);
}

TEST(ArcContainer, ScanningSkipsJunkAndPakRecordsAndSeesTruncation) {
    Bytes one = Member("ONE.TXT", 3, Text("first member"));
    Bytes two = Member("TWO.TXT", 9, ProseBytes(3000, 1));
    // Method 1: the old 25-byte header, no original size.
    Bytes old = {0x1A, 1, 'O', 'L', 'D', 0,    0,    0, 0, 0, 0, 0,   0,   0,
                 0,    3, 0,   0,   0,   0x21, 0x5A, 0, 0, 0, 0, 'x', 'y', 'z'};
    struct Case {
        const char* what;
        Bytes archive;
        std::vector<std::string> names;
        std::size_t warnings;
        bool end_marker, truncated;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The mark with method 0 closes an archive; no name or sizes follow it.
    const Bytes end = {0x1A, 0};
    // Three findings are kept apart. Junk that is skipped counts as a warning, a missing end
    // marker only leaves end_marker false, and a cut member sets truncated and is not listed. Of
    // the cuts, 100 bytes are the 29-byte header and 71 of data, while 10 bytes end inside the
    // name.
    const Case cases[] = {
        {"plain", join({one, two, end}), {"ONE.TXT", "TWO.TXT"}, 0, true, false},
        {"old header", join({old, one, end}), {"OLD", "ONE.TXT"}, 0, true, false},
        {"junk between members", join({one, Text("garbage"), two, end}), {"ONE.TXT", "TWO.TXT"}, 1, true, false},
        {"PAK records after the end",
         join({one, end, {0xFE, 2, 1, 0, 0, 0, 0, 0, 0xFE, 0}}),
         {"ONE.TXT"},
         0,
         true,
         false},
        {"no end marker", join({one, two}), {"ONE.TXT", "TWO.TXT"}, 0, false, false},
        {"data cut short", join({one, Bytes(two.begin(), two.begin() + 100)}), {"ONE.TXT"}, 0, false, true},
        {"header cut short", join({one, Bytes(two.begin(), two.begin() + 10)}), {"ONE.TXT"}, 0, false, true},
        {"empty file", {}, {}, 0, false, false},
    };
    for (const Case& c : cases) {
        TempFile file(c.archive);
        // Declared after the file, so it is destroyed first and the archive is closed with before
        // its file is removed.
        ArchiveFile archive(file.path());
        ArchiveIndex index = archive.Scan();
        std::vector<std::string> names;
        for (const auto& m : index.members) names.push_back(m.name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(index.warnings.size(), c.warnings) << c.what;
        EXPECT_EQ(index.end_marker, c.end_marker) << c.what;
        EXPECT_EQ(index.truncated, c.truncated) << c.what;
    }
    TempFile with_old(join({old, end}));
    ArchiveFile archive(with_old.path());
    MemberHeader h = archive.Scan().members.at(0);
    // The old header stores one size only, so the packed size 3 has to serve as the original size
    // too.
    EXPECT_EQ(h.original_size, 3u);
    Bytes data;
    ASSERT_TRUE(archive.ReadData(h, data));
    // The data starts at offset 25; a reader that assumed the 29-byte header would begin beyond
    // \"xyz\".
    EXPECT_EQ(data, Text("xyz"));
}

using zk::testing::FailingSource;

// Every method stops where its sink refuses or its source fails: a write
// error, or damage, never a member that passes nor more bytes than taken.
TEST(ArcCodecIo, ARefusingSinkAndAFailingSourceStopEveryMethod) {
    const Bytes original = ProseBytes(300000, 11);
    const std::uint16_t crc = Crc16Of(original.data(), original.size());
    static const std::uint8_t kBoth[] = {10, 11};
    for (std::uint8_t method : {2, 3, 4, 8, 9, 10, 11}) {
        const EncodedMember m = EncodeSmallest(original, method);
        ASSERT_EQ(m.method, method);
        std::uint64_t taken = 0;
        // The count goes up before the answer, so it includes the block that is refused; produced
        // may fall short of it but not exceed it.
        CallSink refusing([&](const std::uint8_t*, std::size_t n) {
            taken += n;
            return taken < 100000;
        });
        MemorySource in(m.data);
        const DecodeOutcome refused = DecodeMember(method, in, original.size(), crc, refusing);
        EXPECT_EQ(refused.status, Status::WriteFailed) << int(method);
        EXPECT_LE(refused.produced, taken) << int(method);

        FailingSource failing(m.data, m.data.size() / 2);
        CollectSink out;
        const DecodeOutcome failed = DecodeMember(method, failing, original.size(), crc, out);
        // DecodeOutcome has the failed read reported as Corrupt, the same status as damaged data,
        // while a refusing sink gets WriteFailed.
        EXPECT_EQ(failed.status, Status::Corrupt) << int(method);
        // What was decoded before the failure may already be in the sink, so a caller has partial
        // output to discard.
        EXPECT_LT(out.bytes.size(), original.size()) << int(method);
    }
    // An encoder's source that fails fails the member, whichever method wins.
    const SpooledMember broken =
        EncodeSmallest([&] { return std::make_unique<FailingSource>(original, original.size() / 3); },
                       [] { return std::make_unique<Spool>(std::string(), 0); }, std::nullopt, kBoth);
    // A null data is the sign of failure, and error then holds the reason, so data must be checked
    // before it is used.
    EXPECT_EQ(broken.data, nullptr);
    EXPECT_EQ(broken.error, "read error");
}

// A file read on each pass must give the same bytes each time: one that
// changes between passes fails the member instead of going in with a CRC
// that does not match its data.
TEST(ArcCodecIo, AFileThatChangesBetweenPassesFailsItsMember) {
    const Bytes first = ProseBytes(200000, 12);
    Bytes later = first;
    // One flipped bit leaves the length unchanged, so a comparison of sizes could not notice it.
    later[150000] ^= 0x20;
    // Counts the sources handed out: the first one reads `first` and those after it read `later`.
    // Rewinding one source still gives the same bytes, so the change appears only when a new
    // source is opened.
    int passes = 0;
    // Not in memory, as a file is not.
    class Pass final : public ByteSource {
    public:
        // Wrapping the memory source hides its type, so the encoder gets only the plain ByteSource
        // interface.
        explicit Pass(const Bytes& bytes) : in_(bytes) {}
        std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t size) override { return in_.Read(buffer, size); }
        bool Rewind() override { return in_.Rewind(); }

    private:
        MemorySource in_;
    };
    const SpooledMember m = EncodeSmallest(
        [&]() -> std::unique_ptr<ByteSource> { return std::make_unique<Pass>(passes++ == 0 ? first : later); },
        [] { return std::make_unique<Spool>(std::string(), 0); });
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.error, "changed while it was being read");
    // The same bytes on every pass: the member is what the memory path makes.
    const SpooledMember same =
        EncodeSmallest([&]() -> std::unique_ptr<ByteSource> { return std::make_unique<Pass>(first); },
                       [] { return std::make_unique<Spool>(std::string(), 0); });
    // Stops the test before data is followed below.
    ASSERT_NE(same.data, nullptr);
    const EncodedMember memory = EncodeSmallest(first);
    EXPECT_EQ(same.method, memory.method);
    // The spool was made with an empty folder, so even a budget of 0 does not send it to a file,
    // and TakeMemory yields all the bytes. It also empties the spool's vector, so this comes last
    // for data.
    EXPECT_TRUE(same.data->TakeMemory() == memory.data);
    EXPECT_EQ(same.crc, Crc16Of(first.data(), first.size()));
}

}  // namespace
}  // namespace zkarc::arc
