// The -lh5- encoder against three independent decoders: liblhasa's (the
// one extraction uses), libarchive's and the lhasa and bsdtar programs.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <numeric>

#include "dos/archivers/formats/lzh/crc16.h"
#include "dos/archivers/formats/lzh/header_writer.h"
#include "dos/archivers/formats/lzh/huffman_lengths.h"
#include "dos/archivers/formats/lzh/member_decoder.h"
#include "dos/archivers/formats/lzh/member_writer.h"
#include "dos/archivers/formats/lzh/lzh_test_support.h"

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
    Bytes packed;
    const Lh5Result r = EncodeLh5(
        p.data,
        [&](std::span<const std::uint8_t> b) {
            packed.insert(packed.end(), b.begin(), b.end());
            return true;
        },
        UINT64_MAX, p.options);
    EXPECT_EQ(r.status, Lh5Result::Status::Packed) << p.name;
    EXPECT_EQ(r.packed_size, packed.size()) << p.name;
    return packed;
}

Bytes UnpackWithLhasa(const Bytes& packed, std::uint64_t size, const std::string& method = "-lh5-") {
    std::size_t at = 0;
    Bytes out;
    const UnpackResult r = Unpack(
        method,
        [&](std::span<std::uint8_t> buf) {
            const std::size_t n = std::min(buf.size(), packed.size() - at);
            std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
            at += n;
            return n;
        },
        size,
        [&](std::span<const std::uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
            return true;
        });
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
    for (const Case& c : {Case{test::Text(300000, 1), 0.30}, Case{Bytes(100000, 0), 0.01},
                          Case{FarCopies(), 0.99}}) {
        const Bytes packed = PackedStream({"ratio", c.data});
        EXPECT_LT(static_cast<double>(packed.size()), c.max_ratio * static_cast<double>(c.data.size()));
    }
}

TEST(Lh5Encoder, GivesUpWhenPackingDoesNotHelp) {
    const Bytes noise = test::RandomBytes(200000, 9);
    std::uint64_t sent = 0;
    const Lh5Result r = EncodeLh5(noise, [&](std::span<const std::uint8_t> b) {
        sent += b.size();
        return true;
    }, noise.size() - 1);
    EXPECT_EQ(r.status, Lh5Result::Status::NoGain);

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

// libarchive refuses an -lh5- stream with a byte to spare after the last
// block, which liblhasa takes; extraction must still deliver every byte once.
TEST(Unpack, LiblhasaTakesOverWhereLibarchiveRefuses) {
    const Bytes data = test::Text(100000, 4);
    Bytes packed;
    EncodeLh5(data, [&](std::span<const std::uint8_t> b) {
        packed.insert(packed.end(), b.begin(), b.end());
        return true;
    }, UINT64_MAX);
    for (const std::size_t spare : {0u, 1u, 5u}) {
        Bytes stream = packed;
        stream.insert(stream.end(), spare, 0xA5);
        std::size_t at = 0;
        Bytes out;
        const UnpackResult r = Unpack(
            "-lh5-",
            [&](std::span<std::uint8_t> buf) {
                const std::size_t n = std::min(buf.size(), stream.size() - at);
                std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
                at += n;
                return n;
            },
            data.size(),
            [&](std::span<const std::uint8_t> b) {
                out.insert(out.end(), b.begin(), b.end());
                return true;
            },
            [&] { at = 0; }, stream.size());
        EXPECT_EQ(out, data) << spare << " spare bytes";
        EXPECT_EQ(r.crc, Crc16Of(data)) << spare << " spare bytes";
    }
}

}  // namespace
}  // namespace zkarc::lzh
