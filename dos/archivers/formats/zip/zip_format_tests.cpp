/*
 * Small encoders and a bare zip builder make input whose right answer is known beforehand, and the
 * decoders, the member range check and the archive reader are held to it. The tests of the old
 * methods turn text into a stream with Implode or Shrink, both built on BitWriter, and pass it
 * through RunDecoder; random and cut streams take the same way and must fail. For the range check,
 * WriteStoredZip leaves an archive in the temporary folder and Ranges reads and removes it before
 * the next is built. The writer tests drive ArchiveWriter through Begin, Append, End and Commit,
 * with Rewind and Drop between, then look at the result by reading the archive back and listing
 * its folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/zip/codec.h"
#include "dos/archivers/formats/zip/member_ranges.h"
#include "dos/archivers/formats/zip/zip_archive.h"
#include "dos/archivers/formats/zip/zip_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using DecodeStatus = zkarc::CodecStatus;

struct Decoded {
    DecodeStatus status;
    std::string text;
};

// The size is the unpacked length the decoder is told to expect, and flags are the member's flag
// bits. Whatever was put out before a failure is returned as well, so a caller must look at status
// before it relies on text.
Decoded RunDecoder(std::uint16_t method, const Bytes& data, std::uint64_t size, std::uint16_t flags) {
    zkarc::MemorySource source(data);
    zkarc::CollectSink out;
    const zkarc::zip::Codec* decoder = zkarc::zip::FindCodec(method);
    EXPECT_NE(decoder, nullptr);
    auto result = decoder->decode(source, out, {size, flags});
    return {result.status, std::string(out.bytes.begin(), out.bytes.end())};
}

// Bits LSB-first, as both methods store them.
class BitWriter {
public:
    // The lowest bit goes first: Put(6, 3) writes 0, 1, 1.
    void Put(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1);
    }
    void PutBit(unsigned bit) {
        // A byte is begun only when a bit needs it, so a stream that ends on a byte boundary gets
        // no empty byte after it.
        if (used_ == 0) bytes.push_back(0);
        bytes.back() |= static_cast<std::uint8_t>(bit << used_);
        used_ = (used_ + 1) % 8;
    }
    // Implode appends its tree bytes here directly. That works only before the first bit is put,
    // while used_ is still 0; later it would split a byte begun by PutBit.
    Bytes bytes;

private:
    unsigned used_ = 0;
};

// --- implode ---------------------------------------------------------------
// A stream with every tree of one bit length (literals 8 bits, lengths and
// distances 6), so value v has canonical code v; implode stores each code
// bit inverted, first bit first.
struct Token {
    int literal;  // -1: a match
    unsigned distance, length;
};

Bytes Implode(const std::vector<Token>& tokens, bool big_window, bool literal_tree) {
    BitWriter out;
    // The first byte is the number of groups less one. Each further byte holds 16 values less one
    // in its high half and the bit length less one in its low half: tree(64, 6) gives 3 and then
    // four bytes 0xF5, tree(256, 8) gives 15 and then sixteen bytes 0xF7.
    auto tree = [&](unsigned values, unsigned bits) {
        unsigned groups = values / 16;
        out.bytes.push_back(static_cast<std::uint8_t>(groups - 1));
        for (unsigned i = 0; i < groups; ++i) out.bytes.push_back(static_cast<std::uint8_t>(0xF0 | (bits - 1)));
    };
    if (literal_tree) tree(256, 8);
    tree(64, 6);
    tree(64, 6);
    auto code = [&](unsigned value, unsigned bits) {
        // The code runs from its top bit down, unlike the plain numbers Put writes: code(5, 6) is
        // 000101 and goes out as 1, 1, 1, 0, 1, 0.
        for (unsigned i = bits; i-- > 0;) out.PutBit(((~value) >> i) & 1);
    };
    // The 64 distance codes times 64 or 128 low values span the 4K or the 8K window.
    const unsigned low_bits = big_window ? 7 : 6;
    // The decoder adds the same minimum back, so it has to follow the literal tree flag; a
    // mismatch would make every match one byte too long or too short.
    const unsigned min_match = literal_tree ? 3 : 2;
    for (const auto& token : tokens) {
        if (token.literal >= 0) {
            out.PutBit(1);
            if (literal_tree) {
                code(static_cast<unsigned>(token.literal), 8);
            } else {
                out.Put(static_cast<unsigned>(token.literal), 8);
            }
            continue;
        }
        out.PutBit(0);
        // Distances are stored less one. In the large window 5001 becomes 5000 = 39 * 128 + 8, so
        // 8 goes out in 7 plain bits and then the code for 39.
        unsigned distance = token.distance - 1;
        out.Put(distance & ((1u << low_bits) - 1), low_bits);
        code(distance >> low_bits, 6);
        unsigned length = token.length - min_match;
        // Code 63 means that an extra byte follows, even when that byte is 0. A match of 299 with
        // minimum 3 leaves 296: code 63, then 233.
        code(std::min(length, 63u), 6);
        if (length >= 63) out.Put(length - 63, 8);
    }
    return out.bytes;
}

TEST(Explode, EveryDictionaryAndTreeVariant) {
    struct Case {
        const char* what;
        bool big_window, literal_tree;
        std::vector<Token> tokens;
        std::string want;
    };
    std::string long_text(300, 'a');
    // "A", 5000 dots (matches of the longest length, 2 + 63 + 255), then
    // the "A." from 5001 back.
    std::string far(5000, '.');
    // The first dot has to be a literal, since the matches after it copy from distance 1.
    std::vector<Token> far_tokens{{'A', 0, 0}, {'.', 0, 0}};
    for (unsigned left = 4999; left > 0;) {
        unsigned length = std::min(left, 320u);
        // For 4999 dots this never acts: fifteen matches of 320 leave one of 199. It matters if
        // the count is changed so that a single dot would be left over.
        if (left - length == 1) --length;  // a match is at least 2 long
        far_tokens.push_back({-1, 1, length});
        left -= length;
    }
    // By now 1 + 5000 bytes are out, so distance 5001 reaches exactly the "A" at the start. The 4K
    // window could not express it.
    far_tokens.push_back({-1, 5001, 2});
    // The match in the first case, distance 2 and length 4, reads bytes it has itself just
    // written. The zeros case gives its length explicitly, because a string made from the bare
    // literal would end at the first zero.
    const Case cases[] = {
        {"4K, 2 trees: literals and a short match", false, false, {{'a', 0, 0}, {'b', 0, 0}, {-1, 2, 4}}, "ababab"},
        {"8K, 3 trees: literal tree, minimum 3",
         true,
         true,
         {{'x', 0, 0}, {'y', 0, 0}, {'z', 0, 0}, {-1, 3, 3}},
         "xyzxyz"},
        {"length 63 and more takes 8 extra bits", false, true, {{'a', 0, 0}, {-1, 1, 299}}, long_text},
        {"a match before the start reads zeros", false, false, {{-1, 3, 2}, {'q', 0, 0}}, std::string("\0\0q", 3)},
        {"8K: a distance beyond 4K", true, false, far_tokens, "A" + far + "A."},
    };
    for (const auto& c : cases) {
        Bytes data = Implode(c.tokens, c.big_window, c.literal_tree);
        // These bits must agree with what Implode was given: 2 selects the 8K window and 4 the
        // literal tree. The stream itself does not say which was used.
        std::uint16_t flags = static_cast<std::uint16_t>((c.big_window ? 2 : 0) | (c.literal_tree ? 4 : 0));
        Decoded got = RunDecoder(6, data, c.want.size(), flags);
        EXPECT_EQ(got.status, DecodeStatus::Done) << c.what;
        // Compared inside EXPECT_TRUE so that a failure prints a size and not two whole texts.
        EXPECT_TRUE(got.text == c.want) << c.what << ": got " << got.text.size() << " bytes";
    }
}

// --- shrink ----------------------------------------------------------------
// LZW as PKZIP 1.x wrote it: lowest free code first, the code size raised
// by the escape 256,1, and a partial clear (256,2) when the table is full.
Bytes Shrink(const std::string& text, bool allow_clear) {
    BitWriter out;
    // A string is known by the code of its prefix and its last byte. entry holds the same pairs by
    // code, and counts only where used is set, since a partial clear leaves old pairs in it.
    std::map<std::pair<int, std::uint8_t>, int> codes;
    std::vector<std::pair<int, std::uint8_t>> entry(8192, {-1, 0});
    std::vector<bool> used(8192, false);
    unsigned code_size = 9;
    // Codes 0 to 255 are the single bytes and 256 is the escape, so 257 is the first one free.
    int next = 257;
    auto find_next = [&] {
        while (next < 8192 && used[static_cast<std::size_t>(next)]) ++next;
    };
    auto add = [&](int prefix, std::uint8_t c) {
        // A full table stays as it is, and the rest of the text is coded with the strings it has.
        if (next >= 8192) return;
        codes[{prefix, c}] = next;
        entry[static_cast<std::size_t>(next)] = {prefix, c};
        used[static_cast<std::size_t>(next)] = true;
        // After a partial clear the codes still in use lie scattered, so the next free one need
        // not be next + 1.
        find_next();
        // Raised as soon as the new size is needed for the next code.
        if (next < 8192 && static_cast<unsigned>(next) >= (1u << code_size) && code_size < 13) {
            // The escape itself still goes out in the old size. When code 511 has been given, next
            // is 512: 256 and 1 are written in 9 bits, and what follows takes 10.
            out.Put(256, code_size);
            out.Put(1, code_size);
            ++code_size;
        }
    };
    auto partial_clear = [&] {
        // Prefixes are marked in a pass of their own before anything is freed, so a chain loses
        // only its last link: with 300 = (97, 'b') and 301 = (300, 'c'), 301 goes and 300 stays
        // until a later clear. Freeing in the same pass would make the outcome depend on the order
        // of the codes.
        std::vector<bool> is_prefix(8192, false);
        for (int c = 257; c < 8192; ++c) {
            if (used[static_cast<std::size_t>(c)] && entry[static_cast<std::size_t>(c)].first >= 257) {
                is_prefix[static_cast<std::size_t>(entry[static_cast<std::size_t>(c)].first)] = true;
            }
        }
        for (int c = 257; c < 8192; ++c) {
            if (used[static_cast<std::size_t>(c)] && !is_prefix[static_cast<std::size_t>(c)]) {
                used[static_cast<std::size_t>(c)] = false;
                codes.erase(entry[static_cast<std::size_t>(c)]);
            }
        }
        next = 257;
        find_next();
    };
    // The text must have at least one byte; even an empty one would put out a code here.
    int w = static_cast<std::uint8_t>(text[0]);
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<std::uint8_t>(text[i]);
        auto it = codes.find({w, c});
        if (it != codes.end()) {
            w = it->second;
            continue;
        }
        out.Put(static_cast<unsigned>(w), code_size);
        // The clear comes after the code for w and before the new entry, and the decoder has to
        // make its changes in that same order. It can free w itself when no entry extends it, and
        // add still records w as the prefix. The code size stays at 13 afterwards.
        if (next >= 8192 && allow_clear) {
            out.Put(256, code_size);
            out.Put(2, code_size);
            partial_clear();
        }
        add(w, c);
        w = c;
    }
    // The string still being matched has not been written yet; for a text of one byte it is the
    // only code.
    out.Put(static_cast<unsigned>(w), code_size);
    return out.bytes;
}

TEST(Unshrink, GrowingCodesKwKwKAndPartialClear) {
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string varied;
    for (int i = 0; i < 200000; ++i) varied.push_back(static_cast<char>('a' + random() % 20));
    struct Case {
        const char* what;
        std::string text;
        bool allow_clear;
    };
    // In the run, code 97 goes out and 257 = "aa" is entered; the very next code is 257, which the
    // decoder meets before it has the byte that completes that entry.
    const Case cases[] = {
        {"one byte", "Z", false},
        {"KwKwK: a run", std::string(5000, 'a'), false},
        {"codes grow to 13 bits, table full", varied.substr(0, 60000), false},
        {"partial clears", varied, true},
    };
    for (const auto& c : cases) {
        Decoded got = RunDecoder(1, Shrink(c.text, c.allow_clear), c.text.size(), 0);
        EXPECT_EQ(got.status, DecodeStatus::Done) << c.what;
        EXPECT_TRUE(got.text == c.text) << c.what << ": " << got.text.size() << " bytes";
    }
}

// Whatever the bytes, a decoder ends with a result: no crash, no hang, no
// allocation of the size a header claims.
TEST(OldMethods, DamagedStreamsEndInAnError) {
    std::mt19937 random(1990);
    for (std::uint16_t method : {1, 6}) {
        for (std::uint16_t flags : {0, 2, 4, 6}) {
            for (int round = 0; round < 200; ++round) {
                Bytes garbage(static_cast<std::size_t>(random() % 600));
                for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
                // The claimed size is 2^40 bytes against at most 599 bytes of input, which neither
                // method can stretch that far, so Done would be a false report.
                Decoded got = RunDecoder(method, garbage, 1ull << 40, flags);
                EXPECT_NE(got.status, DecodeStatus::Done) << method << " round " << round;
            }
        }
    }
    // The trees take 10 bytes and the two tokens 9 + 27 bits, packed into 5 bytes. Without the
    // last two bytes 24 bits remain, and the stream ends two bits into the match's length code.
    Bytes cut = Implode({{'a', 0, 0}, {-1, 1, 100}}, false, false);
    cut.erase(cut.end() - 2, cut.end());
    EXPECT_EQ(RunDecoder(6, cut, 101, 0).status, DecodeStatus::Truncated);
}

}  // namespace

namespace {

// Low byte first, as zip stores its numbers; bits above the sixteenth are dropped.
void Put16(Bytes& out, unsigned value) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct StoredMember {
    // name goes into the directory and local_name into the local header, so a test can make the
    // two disagree.
    std::string name, local_name;
    std::size_t data_size = 0;
    int points_at = -1;  // the directory gives it another member's local header
};

// Stored members, each with its local header, then the directory: in the
// members' order, or listing members[order[0]], members[order[1]], ...
std::string WriteStoredZip(const std::vector<StoredMember>& members, std::vector<std::size_t> order = {}) {
    if (order.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) order.push_back(i);
    }
    Bytes file;
    std::vector<std::uint32_t> offsets;
    for (const StoredMember& m : members) {
        // Kept by the member's index, not by its place in the directory, so that order and
        // points_at can both look it up.
        offsets.push_back(static_cast<std::uint32_t>(file.size()));
        Put32(file, 0x04034b50);
        for (int i = 0; i < 5; ++i) Put16(file, 0);
        Put32(file, 0);
        Put32(file, static_cast<std::uint32_t>(m.data_size));
        Put32(file, static_cast<std::uint32_t>(m.data_size));
        Put16(file, static_cast<unsigned>(m.local_name.size()));
        Put16(file, 0);
        file.insert(file.end(), m.local_name.begin(), m.local_name.end());
        file.insert(file.end(), m.data_size, 'x');
    }
    const auto start = static_cast<std::uint32_t>(file.size());
    for (const std::size_t i : order) {
        const StoredMember& m = members[i];
        Put32(file, 0x02014b50);
        for (int k = 0; k < 6; ++k) Put16(file, 0);
        Put32(file, 0);
        Put32(file, static_cast<std::uint32_t>(m.data_size));
        Put32(file, static_cast<std::uint32_t>(m.data_size));
        Put16(file, static_cast<unsigned>(m.name.size()));
        for (int k = 0; k < 4; ++k) Put16(file, 0);
        Put32(file, 0);
        Put32(file, offsets[m.points_at >= 0 ? static_cast<std::size_t>(m.points_at) : i]);
        file.insert(file.end(), m.name.begin(), m.name.end());
    }
    const auto size = static_cast<std::uint32_t>(file.size()) - start;
    Put32(file, 0x06054b50);
    Put32(file, 0);
    Put16(file, static_cast<unsigned>(members.size()));
    Put16(file, static_cast<unsigned>(members.size()));
    Put32(file, size);
    Put32(file, start);
    Put16(file, 0);
    // The name depends only on the number of members, so a second archive of the same count would
    // overwrite the first. Each has to be read through Ranges before the next is written.
    const std::string path = testing::TempDir() + "ranges_" + std::to_string(members.size()) + ".zip";
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

// The ranges of an archive WriteStoredZip made for this look alone: it goes
// once read.
zkarc::zip::MemberRanges Ranges(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    zkarc::zip::MemberRanges ranges = zkarc::zip::CheckMemberRanges(fd, zkarc::zip::ReadCentralDirectory(fd));
    ::close(fd);
    std::remove(path.c_str());
    return ranges;
}

}  // namespace

// Thousands of small members and some large ones, so that the headers are
// read across many windows: every data offset is where the local header
// puts it, and renamed or overlapping members are found wherever they lie.
TEST(MemberRanges, HeadersAcrossManyReadsKeepEveryCheck) {
    std::vector<StoredMember> members;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "M" + std::to_string(i) + ".TXT";
        // Six members, 7, 507 and so on up to 2507, have 70000 bytes; the rest have 0 to 12, so
        // some headers follow one another with no data between.
        members.push_back({name, name, static_cast<std::size_t>(i % 500 == 7 ? 70000 : i % 13)});
    }
    members[1999].local_name = "EVIL.TXT";
    members[2999].local_name = "A_LONGER_LOCAL_NAME_THAN_THE_DIRECTORY_GIVES.TXT";
    zkarc::zip::MemberRanges ranges = Ranges(WriteStoredZip(members));
    EXPECT_EQ(ranges.refusal, "");
    ASSERT_EQ(ranges.renamed.size(), 2u);
    EXPECT_EQ(ranges.renamed[0], "M1999.TXT (its local header says EVIL.TXT)");
    ASSERT_EQ(ranges.data_at.size(), members.size());
    std::vector<std::uint64_t> data_of;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // A local header is 30 bytes and its own name, whose length may differ from the
        // directory's. M0.TXT has its data at 36 and is empty, so M1.TXT starts at 36 and has its
        // data at 72.
        at += 30 + members[i].local_name.size();
        data_of.push_back(at);
        EXPECT_EQ(ranges.data_at[i], at) << i;
        at += members[i].data_size;
    }

    // Listed in another order than they lie in the file: the same offsets
    // for each entry, the renamed named in the directory's order.
    std::vector<std::size_t> order;
    // 7 and 3000 share no factor, so each member is listed exactly once. M2999 comes at place 857
    // and M1999 at 2857, which is why the renamed pair is expected the other way round.
    for (std::size_t i = 0; i < members.size(); ++i) order.push_back((i * 7) % members.size());
    ranges = Ranges(WriteStoredZip(members, order));
    EXPECT_EQ(ranges.refusal, "");
    ASSERT_EQ(ranges.renamed.size(), 2u);
    EXPECT_EQ(ranges.renamed[0], "M2999.TXT (its local header says A_LONGER_LOCAL_NAME_THAN_THE_DIRECTORY_GIVES.TXT)");
    ASSERT_EQ(ranges.data_at.size(), members.size());
    // data_at follows the directory's entries: entry 1 is member 7 and must have that member's
    // offset.
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(ranges.data_at[k], data_of[order[k]]) << k;

    // Two entries now claim the same local header and so the same bytes. A differing name left
    // refusal empty above; this must not, in either order.
    members[2500].points_at = 2499;
    EXPECT_NE(Ranges(WriteStoredZip(members)).refusal, "");
    EXPECT_NE(Ranges(WriteStoredZip(members, order)).refusal, "");
}

// The writer keeps a megabyte before it writes; a member dropped or stored
// after part of it went to the file must leave no trace of that part, and
// the members around it their own bytes.
TEST(ArchiveWriter, DroppedAndRewoundMembersAcrossTheBuffer) {
    // mkdtemp writes the name it chose into this array, so it cannot be a string literal.
    char folder_template[] = "/tmp/zk-zip-writer.XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template, path = folder + "/NEW.ZIP";
    std::mt19937 random(7);
    // Calls share one generator, so the junk written before a rewind differs from the data that
    // replaces it and any leftover would show.
    auto noise = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    const std::map<std::string, std::string> kept = {
        {"FIRST.TXT", "first"}, {"BIG.BIN", noise(3 << 20)}, {"caf\xc3\xa9.txt", "second"}, {"LAST.TXT", ""}};
    {
        std::string error;
        auto writer = zkarc::zip::ArchiveWriter::Create(path, error);
        ASSERT_TRUE(writer) << error;
        // An ASSERT in here leaves only this lambda, not the test; later members are still tried.
        auto add = [&](const std::string& name, const std::string& data, bool rewind_first, bool drop) {
            ASSERT_TRUE(writer->Begin({name, data.size(), 0x5d990000, 0x20}, error)) << error;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
            if (rewind_first) {
                // The junk is over 2 MiB, more than the writer's buffer, so it is in the file by
                // the time of Rewind and the real data has to go over it.
                const std::string junk = noise(data.size() + (2 << 20));
                ASSERT_TRUE(writer->Append(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
                writer->Rewind();
            }
            // Pieces of 300000 bytes do not fill the buffer evenly, so a large member is part in
            // the file and part in memory. An empty member makes no Append call.
            for (std::size_t at = 0; at < data.size(); at += 300000) {
                ASSERT_TRUE(writer->Append(bytes + at, std::min<std::size_t>(300000, data.size() - at)));
            }
            if (drop) {
                writer->Drop();
                return;
            }
            ASSERT_TRUE(writer->End(0, zkarc::Crc32(data), error)) << error;
        };
        add("FIRST.TXT", kept.at("FIRST.TXT"), false, false);
        // Its first pieces push the buffered FIRST.TXT into the file with them; the drop must go
        // back to just behind that member.
        add("GONE.BIN", noise(5 << 20), false, true);
        add("BIG.BIN", kept.at("BIG.BIN"), true, false);
        // With this junk the file has grown past 5 MiB, while the finished archive is little more
        // than 3, so Commit has to cut off the tail.
        add("caf\xc3\xa9.txt", kept.at("caf\xc3\xa9.txt"), true, false);
        // Small enough to be still in the buffer when dropped, which is the other way Drop takes
        // back a member.
        add("GONE.TXT", "dropped", false, true);
        add("LAST.TXT", kept.at("LAST.TXT"), false, false);
        EXPECT_FALSE(std::ifstream(path).good()) << "the archive appeared before it was whole";
        ASSERT_TRUE(writer->Commit(error)) << error;
    }
    std::string error;
    auto archive = zkarc::zip::Archive::OpenForReading(path, error);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->damage(), "");
    std::map<std::string, std::string> read;
    for (const auto& member : archive->members()) {
        std::string content;
        const auto result = archive->Read(member, [&](const std::uint8_t* data, std::size_t size) {
            content.append(reinterpret_cast<const char*>(data), size);
            return true;
        });
        EXPECT_EQ(result.status, zkarc::zip::MemberStatus::Ok) << member.name << ": " << result.message;
        EXPECT_EQ(member.dos_datetime, 0x5d990000u) << member.name;
        read[member.name] = content;
    }
    // Equal maps mean that no dropped name came back, no kept one is missing and the accented name
    // has its UTF-8 bytes again.
    EXPECT_TRUE(read == kept) << read.size() << " members read";
    std::filesystem::remove_all(folder);
}

// A new archive appears whole under its name, with the mode of a new file;
// a file that took the name while it was written is replaced, not kept
// beside it, and no temporary name is left in the folder either way.
TEST(ArchiveWriter, TheArchiveTakesItsNameWholeWithTheModeOfANewFile) {
    char folder_template[] = "/tmp/zk-zip-writer.XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    // 0666 without 027 is the 0640 expected below. The mask belongs to the whole process, so it is
    // put back at the end.
    const mode_t old_mask = ::umask(027);
    for (const bool taken_meanwhile : {false, true}) {
        SCOPED_TRACE(taken_meanwhile ? "the name taken meanwhile" : "a free name");
        const std::string path = folder + "/NEW.ZIP";
        // Clears away the archive of the pass before, so that the name is free when Create runs.
        std::filesystem::remove(path);
        std::string error;
        auto writer = zkarc::zip::ArchiveWriter::Create(path, error);
        ASSERT_TRUE(writer) << error;
        const std::string data = "the only member";
        ASSERT_TRUE(writer->Begin({"ONLY.TXT", data.size(), 0x5d990000, 0x20}, error)) << error;
        ASSERT_TRUE(writer->Append(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        ASSERT_TRUE(writer->End(0, zkarc::Crc32(data), error)) << error;
        // Made after the last member ended, so only Commit can meet it.
        if (taken_meanwhile) std::ofstream(path) << "someone else's";
        ASSERT_TRUE(writer->Commit(error)) << error;
        // The destructor removes a temporary name the writer still holds, so the folder is listed
        // only after it has run.
        writer.reset();

        auto archive = zkarc::zip::Archive::OpenForReading(path, error);
        ASSERT_TRUE(archive) << error;
        ASSERT_EQ(archive->members().size(), 1u);
        EXPECT_EQ(archive->members()[0].name, "ONLY.TXT");
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<std::string>{"NEW.ZIP"});
    }
    ::umask(old_mask);
    std::filesystem::remove_all(folder);
}
