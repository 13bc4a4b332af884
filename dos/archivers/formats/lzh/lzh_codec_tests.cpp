// The -lh5- encoder against three independent decoders: liblhasa's,
// libarchive's and the lhasa and bsdtar programs; and our own decoder (the
// one extraction uses) against our encoder, jlha's -lh5- to -lh7- and the
// era's archives, with liblhasa as the referee.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <numeric>

#include "dos/archivers/formats/lzh/archive_reader.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/lzh/header_writer.h"
#include "dos/archivers/formats/lzh/huffman_lengths.h"
#include "dos/archivers/formats/lzh/lh5_decoder.h"
#include "dos/archivers/formats/lzh/member_decoder.h"
#include "dos/archivers/formats/lzh/member_writer.h"
#include "dos/archivers/formats/lzh/lzh_test_support.h"
#include "tests/support/failing_source.h"

namespace zkarc::lzh {
namespace {

using test::Bytes;

TEST(Crc16, CheckValueAndChunking) {
    const std::string nine = "123456789";
    EXPECT_EQ(Crc16Of(std::span(reinterpret_cast<const std::uint8_t*>(nine.data()), nine.size())), 0xBB3D);
    const Bytes data = test::RandomBytes(1001, 3);
    Crc16 pieces;
    for (std::size_t at = 0; at < data.size(); at += 7) {
        pieces.Update(data.data() + at, std::min<std::size_t>(7, data.size() - at));
    }
    EXPECT_EQ(pieces.value(), Crc16Of(data));
}

bool Complete(const std::vector<std::uint8_t>& lengths) {
    std::uint64_t kraft = 0;
    for (auto len : lengths) {
        if (len > kMaxCodeLength) return false;
        if (len != 0) kraft += std::uint64_t{1} << (kMaxCodeLength - len);
    }
    return kraft == (std::uint64_t{1} << kMaxCodeLength);
}

TEST(HuffmanLengths, CompleteAndLimitedEvenForSkewedFrequencies) {
    std::vector<std::uint32_t> fibonacci(40);
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    const std::vector<std::vector<std::uint32_t>> cases = {
        {5, 5},
        {1, 0, 0, 9, 0, 1},
        std::vector<std::uint32_t>(510, 1),
        fibonacci,
    };
    for (const auto& freqs : cases) {
        const auto lengths = HuffmanLengths(freqs);
        EXPECT_TRUE(Complete(lengths)) << "symbols " << freqs.size();
        for (std::size_t s = 0; s < freqs.size(); ++s) EXPECT_EQ(freqs[s] == 0, lengths[s] == 0);
    }
    const auto codes = CanonicalCodes(std::vector<std::uint8_t>{2, 1, 3, 3});
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0b10, 0b0, 0b110, 0b111}));
}

struct Payload {
    std::string name;
    Bytes data;
    Lh5Options options = {};
};

Bytes Runs() {
    Bytes out(70000, 0);
    out.insert(out.end(), 3000, 'A');
    for (int i = 0; i < 2000; ++i) out.push_back(i % 2 ? 'x' : 'y');
    out.insert(out.end(), 300, 0xFF);
    return out;
}

// Copies of one random block at distances around the window's edge (8192):
// the first two must be found as matches, the third lies outside.
Bytes FarCopies() {
    const Bytes block = test::RandomBytes(600, 11);
    Bytes out = test::RandomBytes(30000, 12);
    for (std::size_t at : {1000u, 1000u + 8192u, 1000u + 8192u + 8191u, 1000u + 3u * 8192u + 2000u}) {
        std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

std::vector<Payload> Payloads() {
    std::vector<Payload> p = {
        {"one byte", {0x41}},
        {"two bytes", {0x00, 0xFF}},
        {"a run", Bytes(1000, 'z')},
        {"long runs", Runs()},
        {"text", test::Text(300000, 1)},
        {"random", test::RandomBytes(100000, 2)},
        {"copies near 8 KiB", FarCopies()},
        {"all 256 literals", {}},
    };
    p.back().data.resize(256);
    std::iota(p.back().data.begin(), p.back().data.end(), 0);
    // Blocks that end exactly at the end of the input, and one code past it.
    for (std::uint32_t codes : {1u, 2u, 3u, 256u}) {
        Payload exact{"blocks of " + std::to_string(codes) + " codes", p.back().data, {}};
        exact.options.block_codes = codes;
        p.push_back(exact);
        Payload over = exact;
        over.name += ", one more";
        over.data.push_back(7);
        p.push_back(over);
    }
    Payload full{"blocks of 65535 codes", test::Text(200000, 5), {}};
    full.options.block_codes = 0xFFFF;
    p.push_back(full);
    return p;
}

Bytes PackedStream(const Payload& p) {
    MemorySource in(p.data);
    CollectSink packed;
    const CodecResult r = EncodeLh5(in, packed, UINT64_MAX, p.options);
    EXPECT_EQ(r.status, CodecStatus::Done) << p.name;
    return packed.bytes;
}

Bytes UnpackWithLhasa(const Bytes& packed, std::uint64_t size, const std::string& method = "-lh5-") {
    MemorySource in(packed);
    CollectSink sink;
    const UnpackResult r = Unpack(method, in, size, sink, Decoders::LiblhasaOnly);
    const Bytes& out = sink.bytes;
    EXPECT_EQ(r.status, UnpackResult::Status::Done);
    EXPECT_EQ(r.length, out.size());
    EXPECT_EQ(r.crc, Crc16Of(out));
    return out;
}

TEST(Lh5Encoder, RoundTripsThroughLiblhasa) {
    for (const Payload& p : Payloads()) {
        const Bytes packed = PackedStream(p);
        EXPECT_EQ(UnpackWithLhasa(packed, p.data.size()), p.data) << p.name;
    }
}

TEST(Lh5Encoder, PacksAsWellAsExpected) {
    // Figures that would catch a match finder or table writer gone slack.
    struct Case {
        Bytes data;
        double max_ratio;
    };
    for (const Case& c : {Case{test::Text(300000, 1), 0.30}, Case{Bytes(100000, 0), 0.01}, Case{FarCopies(), 0.99}}) {
        const Bytes packed = PackedStream({"ratio", c.data});
        EXPECT_LT(static_cast<double>(packed.size()), c.max_ratio * static_cast<double>(c.data.size()));
    }
}

TEST(Lh5Encoder, GivesUpWhenPackingDoesNotHelp) {
    const Bytes noise = test::RandomBytes(200000, 9);
    MemorySource in(noise);
    CountSink sent;
    const CodecResult r = EncodeLh5(in, sent, noise.size() - 1);
    EXPECT_EQ(r.status, CodecStatus::NoGain);

    MemoryOutput out;
    MemberHeader meta;
    meta.path = "NOISE.BIN";
    const PackResult stored = PackMember(noise, meta, out);
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.header.method, "-lh0-");
    EXPECT_EQ(stored.header.packed_size, noise.size());
    const PackResult empty = PackMember({}, meta, out);
    EXPECT_EQ(empty.header.method, "-lh0-");
    EXPECT_EQ(empty.header.packed_size, 0u);
}

// A whole archive of the payloads, for the decoders that read archives.
Bytes ArchiveOf(const std::vector<Payload>& payloads) {
    MemoryOutput out;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        MemberHeader meta;
        meta.path = "M" + std::to_string(i) + ".DAT";
        meta.dos_datetime = (46u << 9 | 12u << 5 | 22u) << 16 | (13u << 11 | 25u << 5);
        EXPECT_TRUE(PackMember(payloads[i].data, meta, out, payloads[i].options).ok);
    }
    out.bytes.push_back(kEndOfArchive);
    return out.bytes;
}

TEST(Lh5Encoder, RoundTripsThroughLibarchive) {
    const auto payloads = Payloads();
    const Bytes bytes = ArchiveOf(payloads);
    struct archive* a = archive_read_new();
    archive_read_support_format_lha(a);
    ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    for (const Payload& p : payloads) {
        ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK) << p.name << archive_error_string(a);
        Bytes data(p.data.size() + 16);
        la_ssize_t got = 0, n;
        while ((n = archive_read_data(a, data.data() + got, data.size() - static_cast<std::size_t>(got))) > 0) got += n;
        EXPECT_EQ(n, 0) << p.name << ": " << (archive_error_string(a) ? archive_error_string(a) : "");
        data.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(data, p.data) << p.name;
    }
    EXPECT_EQ(archive_read_next_header(a, &entry), ARCHIVE_EOF);
    archive_read_free(a);
}

TEST(Lh5Encoder, RoundTripsThroughLhasaAndBsdtarPrograms) {
    const auto payloads = Payloads();
    test::TempDir dir;
    const auto file = dir.path() / "ALL.LZH";
    test::WriteFile(file, ArchiveOf(payloads));
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::string member = "M" + std::to_string(i) + ".DAT";
        // lhasa shows all-capital DOS names in lower case and matches them so.
        const std::string lower = "m" + std::to_string(i) + ".dat";
        const auto lhasa = test::Capture("lhasa pq '" + file.string() + "' " + lower + " 2>/dev/null");
        EXPECT_EQ(lhasa.out, payloads[i].data) << "lhasa: " << payloads[i].name;
        const auto bsdtar = test::Capture("bsdtar -xOf '" + file.string() + "' " + member);
        EXPECT_EQ(bsdtar.status, 0) << payloads[i].name;
        EXPECT_EQ(bsdtar.out, payloads[i].data) << "bsdtar: " << payloads[i].name;
    }
    EXPECT_EQ(test::Capture("lhasa tq '" + file.string() + "'").status, 0);
}

}  // namespace
}  // namespace zkarc::lzh

namespace zkarc::lzh {
namespace {

// Bytes to spare after the last block (libarchive refuses them, liblhasa
// takes them): extraction delivers every byte once.
TEST(Unpack, BytesAfterTheLastBlockAreNotLookedAt) {
    const Bytes data = test::Text(100000, 4);
    MemorySource original(data);
    CollectSink packed;
    EncodeLh5(original, packed, UINT64_MAX);
    for (const std::size_t spare : {0u, 1u, 5u}) {
        Bytes stream = packed.bytes;
        stream.insert(stream.end(), spare, 0xA5);
        MemorySource in(stream);
        CollectSink sink;
        const UnpackResult r = Unpack("-lh5-", in, data.size(), sink);
        const Bytes& out = sink.bytes;
        EXPECT_EQ(out, data) << spare << " spare bytes";
        EXPECT_EQ(r.crc, Crc16Of(data)) << spare << " spare bytes";
    }
}

}  // namespace
}  // namespace zkarc::lzh

namespace zkarc::lzh {
namespace {

struct Decoded {
    CodecResult result;
    Bytes out;
};

// Our decoder over `packed`, handed to it in pieces of at most `piece`
// bytes (the slow refill at every boundary); one decoder for all, as
// extraction keeps one.
Decoded DecodeOurs(const Bytes& packed, std::uint64_t size, const std::string& method = "-lh5-",
                   std::size_t piece = SIZE_MAX) {
    static Lh5Decoder decoder;
    Decoded d;
    MemorySource in(packed, piece);
    CollectSink out;
    d.result = decoder.Decode(method, in, out, {size});
    d.out = std::move(out.bytes);
    return d;
}

TEST(Lh5Decoder, UnpacksOurEncoderInAnyPieces) {
    auto payloads = Payloads();
    // More than the decoder's output buffer (1 MiB): matches reach back
    // across the point where the window is moved.
    payloads.push_back({"beyond one buffer", test::Text(3 << 20, 8)});
    for (const Payload& p : payloads) {
        const Bytes packed = PackedStream(p);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
            if (piece < 8 && p.data.size() > 500000) continue;
            const Decoded d = DecodeOurs(packed, p.data.size(), "-lh5-", piece);
            EXPECT_EQ(d.result.status, CodecStatus::Done) << p.name << ", pieces of " << piece;
            EXPECT_TRUE(d.out == p.data) << p.name << ", pieces of " << piece;
        }
    }
}

// The bytes of member `m` as they stand in the archive file.
Bytes PackedBytes(const Bytes& archive, const HeaderRead& m) {
    const auto from = archive.begin() + static_cast<std::ptrdiff_t>(m.data_offset);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(m.header.packed_size));
}

// jlha writes all three windows; its output is checked against the files it
// packed, and distances beyond the smaller windows are in the payload.
TEST(Lh5Decoder, UnpacksJlhaOfEveryWindow) {
    if (!zk::testing::HaveTool("jlha")) GTEST_SKIP() << "jlha is not installed";
    Bytes far = test::RandomBytes(200000, 21);
    const Bytes block = test::RandomBytes(700, 22);
    for (std::size_t at : {1000u, 1000u + 6000u, 1000u + 6000u + 30000u, 1000u + 6000u + 30000u + 65000u}) {
        std::copy(block.begin(), block.end(), far.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Bytes literals(256);
    std::iota(literals.begin(), literals.end(), 0);
    Bytes records;
    for (int i = 0; i < 4000; ++i) {
        const std::string r = "REC" + std::to_string(i * 7919 % 100000) + std::string(40, ' ') + "ENDREC";
        records.insert(records.end(), r.begin(), r.end());
    }
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"TEXT.TXT", test::Text(400000, 6)},
        {"RUNS.DAT", Runs()},
        {"FAR.BIN", far},
        {"RECORDS.DAT", records},
        {"ONE.TXT", {'a'}},
        {"ALL.BIN", literals},
    };
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    std::string names;
    for (const auto& [name, data] : files) {
        test::WriteFile(dir.path() / "in" / name, data);
        names += " " + name;
    }
    for (const char window : {'5', '6', '7'}) {
        const std::string method = std::string("-lh") + window + "-";
        const auto file = dir.path() / (std::string("J") + window + ".LZH");
        ASSERT_EQ(zk::testing::Sh("cd '" + (dir.path() / "in").string() + "' && jlha ao" + window + " '" +
                                  file.string() + "'" + names + " >/dev/null 2>&1")
                      .status,
                  0);
        int error = 0;
        const auto reader = ArchiveReader::Open(file, error);
        ASSERT_TRUE(reader) << method;
        const Bytes archive = test::ReadFile(file);
        std::size_t ours = 0;
        for (const HeaderRead& m : reader->members()) {
            const auto it =
                std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == m.header.path; });
            ASSERT_NE(it, files.end()) << m.header.path;
            if (m.header.method != method) continue;
            ++ours;
            const Decoded d = DecodeOurs(PackedBytes(archive, m), m.header.original_size, method);
            EXPECT_EQ(d.result.status, CodecStatus::Done) << method << " " << m.header.path;
            EXPECT_TRUE(d.out == it->second) << method << " " << m.header.path;
            EXPECT_EQ(Crc16Of(d.out), m.header.crc) << method << " " << m.header.path;
        }
        EXPECT_GE(ours, 4u) << method << ": jlha packed too few members to show anything";
    }
}

// LHA 2.13's own -lh5- output; liblhasa is the referee. Cut short anywhere,
// the stream is damaged, and no more than the declared size comes out.
TEST(Lh5Decoder, EraArchiveAsLiblhasaReadsItAndCutShortIsDamage) {
    const std::filesystem::path file = zk::testing::EraFixtures() / "lha213" / "lh5.lzh";
    ZK_NEED_FIXTURE(file);
    int error = 0;
    const auto reader = ArchiveReader::Open(file, error);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->members().size(), 1u);
    const HeaderRead& m = reader->members()[0];
    const Bytes packed = PackedBytes(test::ReadFile(file), m);
    const Decoded d = DecodeOurs(packed, m.header.original_size);
    EXPECT_EQ(d.result.status, CodecStatus::Done);
    EXPECT_EQ(Crc16Of(d.out), m.header.crc);
    EXPECT_TRUE(d.out == UnpackWithLhasa(packed, m.header.original_size));

    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, packed.size() / 2, packed.size() - 1}) {
        const Decoded cut = DecodeOurs(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep)),
                                       m.header.original_size);
        EXPECT_EQ(cut.result.status, CodecStatus::Damaged) << "kept " << keep;
        EXPECT_LE(cut.out.size(), m.header.original_size) << "kept " << keep;
    }
}

TEST(Lh5Decoder, DamagedStreamsStopWithinTheDeclaredSize) {
    const Bytes data = test::Text(50000, 3);
    const Bytes packed = PackedStream({"text", data});
    Bytes no_codes = packed;
    no_codes[0] = no_codes[1] = 0;
    struct Case {
        std::string name;
        Bytes stream;
        std::uint64_t size;
    };
    const std::vector<Case> damaged = {
        {"no bytes", {}, data.size()},
        {"a block of no codes", no_codes, data.size()},
        {"all ones", Bytes(1000, 0xFF), data.size()},
        {"a header promising a terabyte", packed, std::uint64_t{1} << 40},
        {"not a -lh5- stream at all", test::RandomBytes(5000, 4), data.size()},
    };
    for (const Case& c : damaged) {
        const Decoded d = DecodeOurs(c.stream, c.size);
        EXPECT_EQ(d.result.status, CodecStatus::Damaged) << c.name;
        EXPECT_LE(d.out.size(), std::max<std::size_t>(data.size(), 1 << 20)) << c.name;
    }
    // A byte changed anywhere: damage found, or a result the CRC rejects;
    // never more than declared.
    for (std::size_t at = 0; at < packed.size(); at += packed.size() / 50) {
        Bytes changed = packed;
        changed[at] ^= 0x5A;
        const Decoded d = DecodeOurs(changed, data.size());
        EXPECT_LE(d.out.size(), data.size()) << "byte " << at;
        if (d.result.status == CodecStatus::Done) {
            EXPECT_EQ(d.out.size(), data.size()) << "byte " << at;
        }
    }
    const Decoded nothing = DecodeOurs({}, 0);
    EXPECT_EQ(nothing.result.status, CodecStatus::Done);
    EXPECT_TRUE(nothing.out.empty());
}

// A stream written bit by bit, most significant first.
Bytes Bits(const std::vector<std::pair<unsigned, unsigned>>& fields) {
    Bytes out;
    unsigned used = 0;
    for (const auto& [width, value] : fields) {
        for (unsigned bit = width; bit-- > 0;) {
            if (used % 8 == 0) out.push_back(0);
            if (value >> bit & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
    return out;
}

// One block whose three tables are each a single code of no bits: a
// match of five reaching back before the first byte, into the blanks the
// window starts with (at the far edge of the largest window for -lh7-).
TEST(Lh5Decoder, SingleCodeTablesAndTheBlankWindow) {
    struct Case {
        std::string method;
        unsigned offset_count_bits, offset_code, extra_bits, extra;
    };
    for (const Case& c : {Case{"-lh4-", 4, 12, 11, 2047}, Case{"-lh5-", 4, 3, 2, 0}, Case{"-lh5-", 4, 13, 12, 4095},
                          Case{"-lh6-", 5, 15, 14, 16383}, Case{"-lh7-", 5, 16, 15, 32767}}) {
        const Bytes stream = Bits({{16, 1},  // one code in the block
                                   {5, 0},
                                   {5, 0},  // temp table: single code 0
                                   {9, 0},
                                   {9, 256 + 5 - 3},  // literal table: a match of 5
                                   {c.offset_count_bits, 0},
                                   {c.offset_count_bits, c.offset_code},
                                   {c.extra_bits, c.extra}});
        const Decoded d = DecodeOurs(stream, 5, c.method);
        EXPECT_EQ(d.result.status, CodecStatus::Done) << c.method << " " << c.offset_code;
        EXPECT_TRUE(d.out == Bytes(5, ' ')) << c.method << " " << c.offset_code;
        EXPECT_TRUE(UnpackWithLhasa(stream, 5, c.method) == Bytes(5, ' ')) << "liblhasa " << c.method;
    }
}

// What our decoder finds damaged liblhasa unpacks again from the start;
// no byte reaches the sink twice and the CRC covers what did.
TEST(Unpack, LiblhasaTakesOverWhereOursFindsDamage) {
    const Bytes data = test::Text(100000, 4);
    const Bytes packed = PackedStream({"text", data});
    const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() * 3 / 4));
    MemorySource in(cut);
    CollectSink sink;
    const UnpackResult r = Unpack("-lh5-", in, data.size(), sink);
    const Bytes& out = sink.bytes;
    EXPECT_EQ(r.length, out.size());
    EXPECT_LE(out.size(), data.size());
    EXPECT_EQ(r.crc, Crc16Of(out));
    EXPECT_NE(r.crc, Crc16Of(data));
    // What came before the cut is the data itself.
    const std::size_t good = std::min<std::size_t>(out.size(), data.size() / 2);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(good), data.begin()));
}

// A sink that refuses stops unpacking with SinkFailed; a source that fails
// midway ends the member short (which the caller sees as damage), with
// either decoder and for stored data.
TEST(Unpack, ARefusingSinkAndAFailingSourceStopTheMember) {
    const Bytes data = test::Text(3 << 20, 8);
    const Bytes packed = PackedStream({"text", data});
    struct Case {
        const char* method;
        const Bytes& stream;
        Decoders decoders;
    };
    for (const Case& c : {Case{"-lh5-", packed, Decoders::Ours}, Case{"-lh5-", packed, Decoders::LiblhasaOnly},
                          Case{"-lh0-", data, Decoders::Ours}}) {
        const std::string what = std::string(c.method) + (c.decoders == Decoders::Ours ? " ours" : " liblhasa");
        std::uint64_t taken = 0;
        CallSink refusing([&](const std::uint8_t*, std::size_t n) {
            taken += n;
            return taken < (1u << 20);
        });
        MemorySource in(c.stream);
        const UnpackResult refused = Unpack(c.method, in, data.size(), refusing, c.decoders);
        EXPECT_EQ(refused.status, UnpackResult::Status::SinkFailed) << what;
        EXPECT_LT(taken, data.size()) << what;

        zk::testing::FailingSource failing(c.stream, c.stream.size() / 2);
        CollectSink out;
        const UnpackResult failed = Unpack(c.method, failing, data.size(), out, c.decoders);
        EXPECT_EQ(failed.length, out.bytes.size()) << what;
        EXPECT_LT(failed.length, data.size()) << what;
        // What came well before the failure is the data itself.
        const std::size_t good = std::min<std::size_t>(out.bytes.size(), data.size() / 4);
        EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(good), data.begin()))
            << what;
    }
}

}  // namespace
}  // namespace zkarc::lzh
