// The archiver tables, the command lines built from them and the checks
// the convert command makes before it deletes an archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/archive_kinds.h"
#include "commands/command_lines.h"
#include "commands/convert_check.h"
#include "dos/drives/failure.h"
#include "dos/drives/test_world.h"

namespace commands {
namespace {

TEST(ArchiveKinds, KindFromNameTakesTheLastThreeCharactersOnly) {
    const struct {
        std::string name;
        std::optional<ArchiveKind> kind;
    } cases[] = {
        {"FOO.ZIP", ArchiveKind::Zip}, {"Foo.Zip", ArchiveKind::Zip}, {"FOOZIP", ArchiveKind::Zip},
        {"zip", ArchiveKind::Zip},     {"arc", ArchiveKind::Arc},     {"A.LZH", ArchiveKind::Lzh},
        {"X.pAk", ArchiveKind::Pak},   {"FOO.ZP", std::nullopt},      {"FOO.ZIP ", std::nullopt},
        {"SUB\\B.ARC", ArchiveKind::Arc}, {"README", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KindFromName(c.name), c.kind) << c.name;
    for (const std::string name : {"", "A", "AB"}) {
        try {
            KindFromName(name);
            ADD_FAILURE() << "no failure for \"" << name << "\"";
        } catch (const dos::Failure& failure) {
            EXPECT_EQ(failure.number(), 5) << name;
        }
    }
}

TEST(ArchiveKinds, ToolTableWordsKeepTheirCaseAndOneTrailingBlank) {
    using Op = ArchiveOperation;
    const struct {
        ArchiveKind kind;
        std::string view, type, extract, create;
    } rows[] = {
        {ArchiveKind::Zip, "pkunzip -v ", "pkunzip -c ", "pkunzip ", "pkzip "},
        {ArchiveKind::Lzh, "LHarc l ", "LHarc p ", "LHarc e ", "LHarc a "},
        {ArchiveKind::Arc, "pkunpak -v ", "pkunpak -c ", "pkunpak ", "pkpak a "},
        {ArchiveKind::Pak, "pak l ", "pak p ", "pak e ", "pak a "},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Words(r.kind, Op::View), r.view);
        EXPECT_EQ(Words(r.kind, Op::Type), r.type);
        EXPECT_EQ(Words(r.kind, Op::Extract), r.extract);
        EXPECT_EQ(Words(r.kind, Op::Create), r.create);
    }
}

TEST(ArchiveKinds, TheTwelveConversionsAreEveryOrderedPairWithItsOwnWords) {
    const std::string expected[] = {
        "a ZIP ARC arc pkunzip |pkpak a ", "b LZH ARC arc LHarc e |pkpak a ",
        "c ARC ZIP zip pkunpak |pkzip ",   "d PAK ARC arc pak e |pkpak a ",
        "e ZIP LZH lzh pkunzip |LHarc a ", "f LZH ZIP zip LHarc e |pkzip ",
        "g ARC LZH lzh pkunpak |LHarc a ", "h PAK LZH lzh pak e |LHarc a ",
        "i ZIP PAK pak pkunzip |pak a ",   "j LZH PAK pak LHarc e |pak a ",
        "k ARC PAK pak pkunpak |pak a ",   "l PAK ZIP zip pak e |pkzip ",
    };
    std::set<std::pair<ArchiveKind, ArchiveKind>> pairs;
    for (std::size_t i = 0; i < kConversionChoices.size(); ++i) {
        const ConversionChoice& c = kConversionChoices[i];
        const std::string row = std::string(1, c.key) + " " + std::string(c.FromKind) + " " + std::string(c.ToKind) +
                                " " + std::string(c.ToExtension) + " " + std::string(c.ExtractWords) + "|" +
                                std::string(c.CreateWords);
        EXPECT_EQ(row, expected[i]);
        // The words are the tool table's, the shown kinds the kinds' own.
        EXPECT_EQ(c.ExtractWords, Words(c.from, ArchiveOperation::Extract)) << c.key;
        EXPECT_EQ(c.CreateWords, Words(c.to, ArchiveOperation::Create)) << c.key;
        EXPECT_EQ(c.FromKind, KindWord(c.from)) << c.key;
        EXPECT_EQ(c.ToExtension, Extension(c.to)) << c.key;
        EXPECT_NE(c.from, c.to);
        pairs.insert({c.from, c.to});
        // The menu row shows the same pair under the same letter.
        const std::string shown = std::string("(") + c.key + ") " + std::string(c.FromKind) + " > " + std::string(c.ToKind);
        EXPECT_EQ(kConversionMenuRows[i / 4].substr((i % 4) * 15, 13), shown);
        EXPECT_EQ(ChoiceForKey(std::string(1, c.key))->to, c.to);
    }
    EXPECT_EQ(pairs.size(), 12u);
    for (const auto& row : kConversionMenuRows) EXPECT_EQ(row.size(), 58u);
    for (const std::string& key : std::vector<std::string>{"m", "A", "", "\x1b", std::string("\0;", 2), "ab"}) {
        EXPECT_FALSE(ChoiceForKey(key).has_value()) << key;
    }
}

TEST(CommandLines, EachCommandComposesItsLineByteForByte) {
    const FileList txt_readme = {"*.TXT", "README"};
    FileList eight;
    for (int i = 0; i < 8; ++i) eight[static_cast<std::size_t>(i)] = "F" + std::to_string(i + 1);
    const struct {
        std::string line, expected;
    } cases[] = {
        {ViewLine(ArchiveKind::Zip, "C:\\DATA", "FOO.ZIP"), "pkunzip -v C:\\DATA\\FOO.ZIP"},
        {ViewLine(ArchiveKind::Zip, "A:\\", "foo.zip"), "pkunzip -v A:\\\\foo.zip"},
        {ViewLine(ArchiveKind::Arc, "C:\\DATA", "SUB\\FOO.ARC"), "pkunpak -v C:\\DATA\\SUB\\FOO.ARC"},
        {TypeLine(ArchiveKind::Lzh, "C:\\DATA", "NOTES.LZH", "README.TXT"), "LHarc p C:\\DATA\\NOTES.LZH README.TXT"},
        {TypeLine(ArchiveKind::Pak, "C:\\DATA", "A.PAK", "*.TXT"), "pak p C:\\DATA\\A.PAK *.TXT"},
        {FoldLine(ArchiveKind::Lzh, "C:\\DATA", "D:\\OUT", "NEW.LZH", txt_readme),
         "LHarc a D:\\OUT\\NEW.LZH C:\\DATA\\*.TXT C:\\DATA\\README"},
        {FoldLine(ArchiveKind::Zip, "C:\\DATA", "D:\\OUT", "NEW.ZIP", {}), "pkzip D:\\OUT\\NEW.ZIP"},
        {FoldLine(ArchiveKind::Arc, "C:\\DATA", "D:\\", "N.ARC", {"C:\\X\\A.TXT"}),
         "pkpak a D:\\\\N.ARC C:\\DATA\\C:\\X\\A.TXT"},
        {FoldLine(ArchiveKind::Pak, "C:", "D:", "N.PAK", eight),
         "pak a D:\\N.PAK C:\\F1 C:\\F2 C:\\F3 C:\\F4 C:\\F5 C:\\F6 C:\\F7 C:\\F8"},
        {UnfoldLine(ArchiveKind::Zip, "C:\\DATA", "D:\\OUT", "FOO.ZIP"), "pkunzip C:\\DATA\\FOO.ZIP D:\\OUT\\"},
        {UnfoldLine(ArchiveKind::Lzh, "C:\\DATA", "D:\\OUT", "FOO.LZH"), "LHarc e C:\\DATA\\FOO.LZH D:\\OUT\\"},
        {*DirDisplayLine("C:"), "dir/w C:\\"},
        {*DirDisplayLine("C:\\"), "dir/w C:\\"},
        {*DirDisplayLine("D:\\OUT"), "dir/w D:\\OUT"},
        {ConvertExtractLine("pkunzip ", "C:\\DATA", "FOO.ZIP", "C:"), "pkunzip C:\\DATA\\FOO.ZIP C:\\convert\\"},
        {ConvertCreateLine("pkpak a ", "D:\\OUT", "FOO.arc", "C:"), "pkpak a D:\\OUT\\FOO.arc C:\\convert\\*.*"},
        {ConvertExtractLine("pkunzip  ", "C:\\DATA", "FOO.ZIP", "C:"), "pkunzip  C:\\DATA\\FOO.ZIP C:\\convert\\"},
        {ConvertCreateLine("LHarc a  ", "D:\\OUT", "FOO.lzh", "C:"), "LHarc a  D:\\OUT\\FOO.lzh C:\\convert\\*.*"},
        {ConvertListingLine("C:\\DATA", "ZIP"), "dir C:\\DATA\\*.ZIP > convert.$$$"},
        {ConvertedName("FOO.ZIP", "arc"), "FOO.arc"},
        {ConvertedName("FOOZIP", "arc"), "FOOarc"},
        {ConvertedName("zip", "lzh"), "lzh"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
    EXPECT_EQ(DirDisplayLine(""), std::nullopt);
    EXPECT_EQ(DirDisplayLine("C"), std::nullopt);
    EXPECT_THROW(ConvertedName("AB", "zip"), dos::Failure);
}

TEST(CommandLines, NoCheckOfAConversionIsLongerThanItsOwnSteps) {
    for (const ConversionChoice& c : kConversionChoices) {
        for (const std::string blank : {"", " "}) {  // one archive, all archives
            const std::size_t extract = ConvertExtractLine(std::string(c.ExtractWords) + blank, "S", "A", "C:").size();
            const std::size_t create = ConvertCreateLine(std::string(c.CreateWords) + blank, "T", "A", "C:").size();
            if (!PathListingWords(c.from).empty()) {
                EXPECT_LE(CheckListingLine(PathListingWords(c.from), "S", "A").size(), extract) << c.key;
            }
            EXPECT_LE(CheckTestLine(TestWords(c.to), "T", "A").size(), create) << c.key;
            EXPECT_LE(CheckListingLine(Words(c.to, ArchiveOperation::View), "T", "A").size(), create) << c.key;
        }
    }
}

// Listings as the four archivers print them.
const std::vector<std::string> kZipListing = {
    "Searching ZIP: D:\\OUT\\FOO.ZIP",
    "",
    "  Length  Method       Size  Ratio  Date      Time   CRC-32    Name",
    "  ------  ------       ----  -----  ----      ----   ------    ----",
    "       6  Stored          6     0%  12-22-26  13:59  363a3020  a.txt",
    "       5  Stored          5     0%  12-22-26  14:00  71857850  A long file name.text",
    "--------           --------  -----                             -------",
    "      11                 11     0%                             2",
};
const std::vector<std::string> kLzhListing = {
    "Listing of archive : D:\\DATA\\T.LZH",
    "",
    "  Name          Original   Packed  Ratio   Date     Time   Attr Type  CRC",
    "--------------  -------- -------- ------ -------- -------- ---- ----- ----",
    "a.txt                  6        6 100.0% 12-22-26 13:59:04 a--w -lh0- 5A34",
    "A long file name.text",
    "                       5        5 100.0% 12-22-26 14:00:16 a--w -lh0- F746",
    "--------------  -------- -------- ------ -------- -------- ---- ----- ----",
    "    2 files           11       11 100.0%",
};
const std::vector<std::string> kArcListing = {
    "Archive:  D:\\T3.ARC",
    "",
    "Name          Length    Method     SF   Size now  Date       Time   CRC",
    "============  ========  =========  ===  ========  =========  =====  ====",
    "A.TXT                6  Stored      0%         6  22 Dec 26  13:59  5A34",
    "ALONGF~1.TEX         5  Stored      0%         5  22 Dec 26  14:00  F746",
    "============  ========  =========  ===  ========",
    "*total     2        11             0%        11",
};

TEST(ConvertCheck, EveryScratchFileMustShowByNameSizeAndCrc) {
    const std::vector<ScratchFile> scratch = {
        {"a.txt", "A.TXT", 6, 0x5A34, 0x363a3020},
        {"A long file name.text", "ALONGF~1.TEX", 5, 0xF746, 0x71857850},
    };
    EXPECT_TRUE(MissingFromListing(kZipListing, scratch, true).empty());
    EXPECT_TRUE(MissingFromListing(kLzhListing, scratch, false).empty());
    EXPECT_TRUE(MissingFromListing(kArcListing, scratch, false).empty());

    const auto with = [&](auto change) {
        std::vector<ScratchFile> files = scratch;
        change(files[0]);
        return files;
    };
    const struct {
        std::string what;
        std::vector<ScratchFile> files;
    } faults[] = {
        {"size", with([](ScratchFile& f) { f.size = 7; })},
        {"crc", with([](ScratchFile& f) { f.crc16 = 0x5A35, f.crc32 = 0x363a3021; })},
        {"name", with([](ScratchFile& f) { f.host_name = "b.txt", f.alias = "B.TXT"; })},
        {"a part of a name", with([](ScratchFile& f) { f.host_name = "txt", f.alias = "TXT"; })},
        {"one line for two files", {scratch[0], scratch[0]}},
    };
    for (const auto& fault : faults) {
        for (const auto* listing : {&kZipListing, &kLzhListing, &kArcListing}) {
            EXPECT_EQ(MissingFromListing(*listing, fault.files, listing == &kZipListing).size(), 1u)
                << fault.what << " in\n" << listing->front();
        }
    }
    // Beyond the rules nothing counts: the header names no member.
    EXPECT_EQ(MissingFromListing({kZipListing.begin(), kZipListing.begin() + 5}, scratch, true).size(), 2u);
    // Nor does an archive comment above the listing, rules and all.
    std::vector<std::string> commented = kZipListing;
    commented.insert(commented.begin() + 1, {"", "==========", "  6  a.txt  363a3020", "----------"});
    EXPECT_TRUE(MissingFromListing(commented, scratch, true).empty());
    EXPECT_EQ(MissingFromListing({commented.begin(), commented.begin() + 9}, scratch, true).size(), 2u);
}

TEST(ConvertCheck, FolderMembersAndUnreadableListings) {
    std::vector<std::string> lzh_with_path = kLzhListing;
    lzh_with_path[4] = "sub\\nums.txt        3893     1888  48.5% 12-22-26 13:59:04 a--w -lh5- A1B8";
    std::vector<std::string> zip_with_folder = kZipListing;
    zip_with_folder.insert(zip_with_folder.begin() + 5,
                           "       0  Stored          0     0%  12-22-26  13:59  00000000  sub/");
    EXPECT_TRUE(HasFolderMembers(lzh_with_path));
    EXPECT_TRUE(HasFolderMembers(zip_with_folder));
    EXPECT_FALSE(HasFolderMembers(kZipListing));  // the path on the first line is no member
    EXPECT_FALSE(HasFolderMembers(kArcListing));
    EXPECT_TRUE(HasMemberSection(kArcListing));
    EXPECT_FALSE(HasMemberSection({"PKUNZIP: (W18) Warning! FOO.ZIP not found"}));
}

TEST(ConvertCheck, ChecksumsOfTheFormats) {
    // "123456789": the catalogue values of CRC-16/ARC and CRC-32.
    EXPECT_EQ(Crc16Arc("123456789"), 0xBB3D);
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);
    EXPECT_EQ(Crc16Arc("hello\n"), 0x5A34);
    // Every length and split gives what one byte a step gives.
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37 + 11);
    for (std::size_t length = 0; length <= bytes.size(); length += 7) {
        const std::string_view part(bytes.data(), length);
        std::uint16_t crc16 = 0;
        std::uint32_t crc32 = 0xFFFFFFFFu;
        for (const char b : part) {
            crc16 ^= static_cast<unsigned char>(b);
            crc32 ^= static_cast<unsigned char>(b);
            for (int k = 0; k < 8; ++k) {
                crc16 = (crc16 & 1) ? static_cast<std::uint16_t>((crc16 >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc16 >> 1);
                crc32 = (crc32 & 1) ? (crc32 >> 1) ^ 0xEDB88320u : crc32 >> 1;
            }
        }
        EXPECT_EQ(Crc16Arc(part), crc16) << length;
        EXPECT_EQ(Crc32(part), ~crc32) << length;
        EXPECT_EQ(Crc16Arc(part.substr(length / 3), Crc16Arc(part.substr(0, length / 3))), crc16) << length;
    }
}

class Inventory : public dos::testing::World {};

TEST_F(Inventory, FlagsWhatTheCreateStepWouldLeaveOut) {
    namespace fs = std::filesystem;
    const fs::path dir = MakeDir("convert");
    std::ofstream(dir / "a.txt") << "hello\n";
    ScratchInventory plain = TakeInventory(dir, false);
    EXPECT_EQ(TakeInventory(dir, true).files.at(0).crc32, Crc32("hello\n"));
    ASSERT_EQ(plain.files.size(), 1u);
    EXPECT_EQ(plain.files[0].alias, "A.TXT");
    EXPECT_EQ(plain.files[0].size, 6u);
    EXPECT_EQ(plain.files[0].crc16, 0x5A34);
    EXPECT_FALSE(plain.has_hidden || plain.has_non_files);

    std::ofstream(dir / ".profile") << "x";
    EXPECT_TRUE(TakeInventory(dir, false).has_hidden);
    fs::remove(dir / ".profile");
    fs::create_directory(dir / "sub");
    EXPECT_TRUE(TakeInventory(dir, false).has_non_files);
    fs::remove(dir / "sub");
    fs::create_symlink("/etc/passwd", dir / "link");
    EXPECT_TRUE(TakeInventory(dir, false).has_non_files);
}

}  // namespace
}  // namespace commands
