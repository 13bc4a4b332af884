// The archiver tables, the command lines built from them and the checks
// the convert command makes before it deletes an archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/archive_kinds.h"
#include "commands/command_lines.h"
#include "commands/convert_check.h"
#include "dos/archivers/common/crc.h"
#include "dos/drives/failure.h"
#include "dos/drives/test_world.h"

namespace commands {
namespace {

using zkarc::Crc16Arc;
using zkarc::Crc32;

// Neither case nor a dot matters, so FOOZIP and zip both count as Zip. A trailing blank does
// matter: "FOO.ZIP " ends in "IP " and has no kind.
TEST(ArchiveKinds, KindFromNameTakesTheLastThreeCharactersOnly) {
    const struct {
        std::string name;
        std::optional<ArchiveKind> kind;
    } cases[] = {
        {"FOO.ZIP", ArchiveKind::Zip},    {"Foo.Zip", ArchiveKind::Zip}, {"FOOZIP", ArchiveKind::Zip},
        {"zip", ArchiveKind::Zip},        {"arc", ArchiveKind::Arc},     {"A.LZH", ArchiveKind::Lzh},
        {"X.pAk", ArchiveKind::Pak},      {"FOO.ZP", std::nullopt},      {"FOO.ZIP ", std::nullopt},
        {"SUB\\B.ARC", ArchiveKind::Arc}, {"README", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KindFromName(c.name), c.kind) << c.name;
    // A name under three characters is a failure and not merely a name without a kind: README
    // gives nullopt, AB throws.
    for (const std::string name : {"", "A", "AB"}) {
        try {
            KindFromName(name);
            // Without this line the test would pass when KindFromName throws nothing. The try
            // block stands in for EXPECT_THROW because the failure's number is checked as well.
            ADD_FAILURE() << "no failure for \"" << name << "\"";
        } catch (const dos::Failure& failure) {
            EXPECT_EQ(failure.number(), 5) << name;
        }
    }
}

TEST(ArchiveKinds, ToolTableWordsKeepTheirCaseAndOneTrailingBlank) {
    using Op = ArchiveOperation;
    // The line builders put the directory straight behind these words, so the closing blank is all
    // that parts the command from its argument. Zip and Arc create with another program than they
    // extract with; Lzh and Pak use one program and change the letter.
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
    // A row reads key, source kind, target kind, new extension, extract words, a bar and create
    // words. The blank before the bar and the one at the end belong to the words themselves.
    const std::string expected[] = {
        "a ZIP ARC arc pkunzip |pkpak a ", "b LZH ARC arc LHarc e |pkpak a ", "c ARC ZIP zip pkunpak |pkzip ",
        "d PAK ARC arc pak e |pkpak a ",   "e ZIP LZH lzh pkunzip |LHarc a ", "f LZH ZIP zip LHarc e |pkzip ",
        "g ARC LZH lzh pkunpak |LHarc a ", "h PAK LZH lzh pak e |LHarc a ",   "i ZIP PAK pak pkunzip |pak a ",
        "j LZH PAK pak LHarc e |pak a ",   "k ARC PAK pak pkunpak |pak a ",   "l PAK ZIP zip pak e |pkzip ",
    };
    // Four kinds give 4 * 3 = 12 ordered pairs, so twelve different entries, none pairing a kind
    // with itself, must be all of them.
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
        const std::string shown =
            std::string("(") + c.key + ") " + std::string(c.FromKind) + " > " + std::string(c.ToKind);
        // Four choices share a menu row, 15 columns apart and 13 characters long. Choice g has
        // index 6, so it stands in row 1 from column 30.
        EXPECT_EQ(kConversionMenuRows[i / 4].substr((i % 4) * 15, 13), shown);
        EXPECT_EQ(ChoiceForKey(std::string(1, c.key))->to, c.to);
    }
    EXPECT_EQ(pairs.size(), 12u);
    // The last entry of a row starts at column 45 and is 13 long, which makes 58 with no blanks
    // behind it.
    for (const auto& row : kConversionMenuRows) EXPECT_EQ(row.size(), 58u);
    // None of these picks a conversion: m is the menu's way out, and a capital A is not taken for
    // a. The string with the zero byte needs its length given, or it would end at the zero and
    // only repeat the empty case.
    for (const std::string& key : std::vector<std::string>{"m", "A", "", "\x1b", std::string("\0;", 2), "ab"}) {
        EXPECT_FALSE(ChoiceForKey(key).has_value()) << key;
    }
}

// Whole lines are compared, so one blank or backslash too many or too few fails. Odd results are
// pinned down as well: a root directory gives a doubled backslash, and a name typed with its own
// drive still goes behind the source directory.
TEST(CommandLines, EachCommandComposesItsLineByteForByte) {
    // The other six slots are empty strings and must add nothing, not even a blank.
    const FileList txt_readme = {"*.TXT", "README"};
    FileList eight;
    // Fills each slot, for the longest list of files a fold can take.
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
    // The table above dereferences the result, which an empty one does not allow, so the paths
    // without a line are tested apart.
    EXPECT_EQ(DirDisplayLine(""), std::nullopt);
    EXPECT_EQ(DirDisplayLine("C"), std::nullopt);
    EXPECT_THROW(ConvertedName("AB", "zip"), dos::Failure);
}

// Directory and archive name appear once in a check line and once in the step it is measured
// against. Longer names therefore lengthen both alike, and what holds here for one letter holds
// for real paths.
TEST(CommandLines, NoCheckOfAConversionIsLongerThanItsOwnSteps) {
    for (const ConversionChoice& c : kConversionChoices) {
        // The extra blank goes only into the extract and create lines, so the single-archive case,
        // without it, is the tighter one.
        for (const std::string blank : {"", " "}) {  // one archive, all archives
            const std::size_t extract = ConvertExtractLine(std::string(c.ExtractWords) + blank, "S", "A", "C:").size();
            const std::size_t create = ConvertCreateLine(std::string(c.CreateWords) + blank, "T", "A", "C:").size();
            // A kind whose path listing words are empty gives no such line to measure.
            if (!PathListingWords(c.from).empty()) {
                EXPECT_LE(CheckListingLine(PathListingWords(c.from), "S", "A").size(), extract) << c.key;
            }
            // The checks of the new archive are measured against the create line, since both name
            // the target directory; the listing of the old one goes with the extract line.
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
// A name too long for its column takes a line of its own, and its figures follow on the next. The
// reader has to join the two lines into one member.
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
// The long name stands here under its 8.3 alias. The CRCs are the 16-bit values of the LZH
// listing, as the two files are the same.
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

TEST(ConvertCheck, ListingsReadAsMembersByNameSizeAndCrc) {
    // The same two files come back from each listing, but what `crc` holds depends on the kind:
    // CRC-32 for ZIP, a 16-bit value for LZH and ARC.
    const struct {
        ArchiveKind kind;
        const std::vector<std::string>* listing;
        std::vector<ListedMember> members;
    } cases[] = {
        {ArchiveKind::Zip, &kZipListing, {{"a.txt", 6, 0x363a3020}, {"A long file name.text", 5, 0x71857850}}},
        {ArchiveKind::Lzh, &kLzhListing, {{"a.txt", 6, 0x5A34}, {"A long file name.text", 5, 0xF746}}},
        {ArchiveKind::Arc, &kArcListing, {{"A.TXT", 6, 0x5A34}, {"ALONGF~1.TEX", 5, 0xF746}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing->front());
        const auto members = ListedMembers(c.kind, *c.listing);
        ASSERT_TRUE(members);
        ASSERT_EQ(members->size(), c.members.size());
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ((*members)[i].name, c.members[i].name);
            EXPECT_EQ((*members)[i].size, c.members[i].size);
            EXPECT_EQ((*members)[i].crc, c.members[i].crc);
        }
        // A line between the rules that reads as no member makes the whole
        // list unreadable, and so does a listing without its rules.
        std::vector<std::string> damaged = *c.listing;
        // In all three listings index 5 lies just behind the first member, so the added lines land
        // between the opening and the closing rule.
        damaged.insert(damaged.begin() + 5, "garbage");
        damaged.insert(damaged.begin() + 5, "more garbage");
        EXPECT_FALSE(ListedMembers(c.kind, damaged));
        // The first five lines keep the opening rule and one good member but lose the closing
        // rule. A listing cut short like this must not pass for a complete one.
        EXPECT_FALSE(ListedMembers(c.kind, {c.listing->begin(), c.listing->begin() + 5}));
        EXPECT_FALSE(ListedMembers(c.kind, {"PKUNZIP: (W18) Warning! FOO.ZIP not found"}));
    }
    // A name with blanks, in the columns of a member too big for them.
    const auto wide = ListedMembers(ArchiveKind::Zip, {"  ------",
                                                       "123456789  Deflated  1234567  99%  12-22-26  13:59  "
                                                       "0000abcd    two  blanks",
                                                       "---"});
    // The assertion covers both an unread listing and a wrong count, as front() below needs
    // exactly this one member to be there.
    ASSERT_TRUE(wide && wide->size() == 1);
    // Four blanks follow the CRC in this line. Two of them part the columns and the other two
    // begin the name, which must keep them.
    EXPECT_EQ(wide->front().name, "  two  blanks");
    EXPECT_EQ(wide->front().size, 123456789u);
}

// MissingFromListing returns the names of the scratch files that have no matching line in the
// listing; an empty result means that each one was found.
TEST(ConvertCheck, EveryScratchFileMustShowUnderItsOwnNameWithSizeAndCrc) {
    // The fields are host name, alias, size, 16-bit CRC and CRC-32. Both checksums are filled in,
    // so the same files can be held against a listing of either sort.
    const std::vector<ScratchFile> scratch = {
        {"a.txt", "A.TXT", 6, 0x5A34, 0x363a3020},
        {"A long file name.text", "ALONGF~1.TEX", 5, 0xF746, 0x71857850},
    };
    std::vector<ScratchFile> arc_scratch = scratch;
    // With the short name as its own host name the second file is no longer renamed by ARC. The
    // first stays a.txt although ARC lists A.TXT, which shows that a change of case alone is
    // accepted.
    arc_scratch[1].host_name = "ALONGF~1.TEX";
    // Under its alias a long name is renamed, not kept.
    EXPECT_EQ(MissingFromListing(ArchiveKind::Arc, kArcListing, scratch),
              std::vector<std::string>{"A long file name.text"});

    // Each change spoils one property of a file. Where two fields could supply the match, name and
    // alias or the two checksums, both are changed, so that none is left to match by. In the last
    // row txt is only a piece of a.txt and must not be found inside it.
    const struct {
        std::string what;
        std::function<void(ScratchFile&)> change;
    } faults[] = {
        {"size", [](ScratchFile& f) { f.size = 7; }},
        {"crc", [](ScratchFile& f) { f.crc16 = 0x5A35, f.crc32 = 0x363a3021; }},
        {"name", [](ScratchFile& f) { f.host_name = "b.txt", f.alias = "B.TXT"; }},
        {"a part of a name", [](ScratchFile& f) { f.host_name = "txt", f.alias = "TXT"; }},
    };
    const struct {
        ArchiveKind kind;
        const std::vector<std::string>* listing;
        const std::vector<ScratchFile>* files;
    } listings[] = {{ArchiveKind::Zip, &kZipListing, &scratch},
                    {ArchiveKind::Lzh, &kLzhListing, &scratch},
                    {ArchiveKind::Arc, &kArcListing, &arc_scratch}};
    for (const auto& l : listings) {
        SCOPED_TRACE(l.listing->front());
        EXPECT_TRUE(MissingFromListing(l.kind, *l.listing, *l.files).empty());
        for (const auto& fault : faults) {
            std::vector<ScratchFile> files = *l.files;
            fault.change(files[0]);
            // Exactly one is missing: the spoiled file is noticed, and the other one is still
            // found.
            EXPECT_EQ(MissingFromListing(l.kind, *l.listing, files).size(), 1u) << fault.what;
        }
        // A line that has matched is used up. Otherwise two files that ended up as one member
        // would both seem to be in the archive.
        EXPECT_EQ(MissingFromListing(l.kind, *l.listing, {(*l.files)[0], (*l.files)[0]}).size(), 1u)
            << "one line for two files";
        // The five lines do show the first file, but with no closing rule after it both files
        // count as missing.
        EXPECT_EQ(MissingFromListing(l.kind, {l.listing->begin(), l.listing->begin() + 5}, *l.files).size(), 2u)
            << "beyond the rules nothing counts";
    }
    // Nor does an archive comment above the listing, rules and all.
    std::vector<std::string> commented = kZipListing;
    // The inserted lines imitate a listing, with a rule above and below and the right name, size
    // and CRC of a.txt between them. The real listing further down must still be the one that is
    // read.
    commented.insert(commented.begin() + 1, {"", "==========", "  6  a.txt  363a3020", "----------"});
    EXPECT_TRUE(MissingFromListing(ArchiveKind::Zip, commented, scratch).empty());
    // Nine lines take in the four inserted ones, the real opening rule and the real a.txt line,
    // but not the closing rule. Neither the imitation nor the cut listing may count, so both files
    // are missing.
    EXPECT_EQ(MissingFromListing(ArchiveKind::Zip, {commented.begin(), commented.begin() + 9}, scratch).size(), 2u);
}

TEST(ConvertCheck, MembersThatCannotComeOutEachUnderItsOwnName) {
    const struct {
        std::vector<std::string> names;
        ArchiveKind to;
        std::optional<std::string> problem;
    } cases[] = {
        {{"DUP.TXT", "DUP.TXT", "dup.txt"}, ArchiveKind::Arc, "two members named DUP.TXT"},
        {{"x\\A.TXT", "y\\A.TXT"}, ArchiveKind::Pak, "two members named A.TXT"},
        {{"C:A.TXT", "A.TXT"}, ArchiveKind::Zip, "two members named A.TXT"},
        {{"ReadMe.txt", "README.TXT", "readme.txt"}, ArchiveKind::Zip, "two members named README.TXT"},
        {{"Long file name.txt", "Long file nam2.txt"},
         ArchiveKind::Arc,
         "names longer than 8.3 would be renamed: Long file name.txt"},
        {{"Long file name.txt", "Long file nam2.txt"}, ArchiveKind::Lzh, std::nullopt},
        {{"Long file name.txt", "Long file nam2.txt"}, ArchiveKind::Zip, std::nullopt},
        {{"A.B.C"}, ArchiveKind::Pak, "names longer than 8.3 would be renamed: A.B.C"},
        {{"A B.TXT"}, ArchiveKind::Arc, "names ARC cannot hold would be renamed: A B.TXT"},
        {{"\xC3\x89T\xC3\x89.TXT"}, ArchiveKind::Lzh, std::nullopt},  // code page 437 has it
        {{"\xE5\x90\x8D.TXT"}, ArchiveKind::Lzh, "names LZH cannot hold would be renamed: \xE5\x90\x8D.TXT"},
        {{"sub/A.TXT"}, ArchiveKind::Zip, "it holds folders, which the conversion would flatten"},
        {{"sub\\"}, ArchiveKind::Arc, "it holds folders, which the conversion would flatten"},
        {{"C:A.TXT", "readme.txt", "NOEXT"}, ArchiveKind::Arc, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<ListedMember> members;
        // Size and CRC are the same for each member, so only the names can decide the result.
        for (const std::string& name : c.names) members.push_back({name, 1, 2});
        EXPECT_EQ(NamesProblem(members, c.to), c.problem) << c.names.front();
    }
    // Folders as the path listings show them; the path on a listing's first
    // line is no member.
    std::vector<std::string> lzh_with_path = kLzhListing;
    // Takes the place of the a.txt line. LZH parts folder and name with a backslash where the ZIP
    // below uses a slash, and both must be recognised.
    lzh_with_path[4] = "sub\\nums.txt        3893     1888  48.5% 12-22-26 13:59:04 a--w -lh5- A1B8";
    std::vector<std::string> zip_with_folder = kZipListing;
    // A ZIP can list a folder by itself, as a member of size 0 whose name ends in a slash. That
    // entry alone must be enough to report folders.
    zip_with_folder.insert(zip_with_folder.begin() + 5,
                           "       0  Stored          0     0%  12-22-26  13:59  00000000  sub/");
    for (const auto& [kind, listing] :
         {std::pair{ArchiveKind::Lzh, lzh_with_path}, std::pair{ArchiveKind::Zip, zip_with_folder}}) {
        const auto members = ListedMembers(kind, listing);
        ASSERT_TRUE(members);
        EXPECT_EQ(NamesProblem(*members, ArchiveKind::Zip), "it holds folders, which the conversion would flatten");
    }
    // The counterpart to the cases above: the unchanged listing has no folders, and its long name
    // is no obstacle for LZH.
    EXPECT_EQ(NamesProblem(*ListedMembers(ArchiveKind::Zip, kZipListing), ArchiveKind::Lzh), std::nullopt);
    EXPECT_EQ(FlatName("C:\\..\\x\\A.TXT"), "A.TXT");
    // A backslash at the very start means the root, so no folder name would be lost.
    EXPECT_FALSE(InFolder("\\A.TXT"));
}

TEST(ConvertCheck, TheScratchFolderMustHoldWhatTheSourceListsOneToOne) {
    // The drive in C:A.TXT is not part of the name on disk, so it has to match the file A.TXT. The
    // empty B.TXT, with size and CRC 0, counts like any other member.
    const std::vector<ListedMember> members = {{"C:A.TXT", 6, 0x5A34}, {"B.TXT", 0, 0}};
    const ScratchInventory good{{{"A.TXT", "A.TXT", 6, 0x5A34, 0}, {"B.TXT", "B.TXT", 0, 0, 0}}, false, false};
    // The last argument tells which checksum the list carries: false compares crc16, true compares
    // crc32.
    EXPECT_EQ(ScratchDiffers(members, good, false), std::nullopt);
    // Each change is made to a fresh copy of the good inventory, so the cases do not add up.
    const auto with = [&](auto change) {
        ScratchInventory scratch = good;
        change(scratch);
        return ScratchDiffers(members, scratch, false);
    };
    EXPECT_EQ(with([](ScratchInventory& s) { s.files.pop_back(); }), "B.TXT was not extracted");
    // Case counts here, unlike in MissingFromListing: a.txt does not stand for A.TXT, even with
    // the alias still reading A.TXT. The file is then both missing and unlisted, and the missing
    // member is what gets reported.
    EXPECT_EQ(with([](ScratchInventory& s) { s.files[0].host_name = "a.txt"; }), "A.TXT was not extracted");
    EXPECT_EQ(with([](ScratchInventory& s) { s.files[0].crc16 = 1; }),
              "A.TXT came out with another size or CRC than the archive lists");
    // The opposite direction: every member is there, but a file lies beside them that the archive
    // does not list.
    EXPECT_EQ(with([](ScratchInventory& s) {
                  s.files.push_back({"C.TXT", "C.TXT", 0, 0, 0});
              }),
              "extracting it made C.TXT, which it does not list");
    // A ZIP lists CRC-32.
    EXPECT_EQ(ScratchDiffers({{"A.TXT", 6, 0x363a3020}}, {{{"A.TXT", "A.TXT", 6, 0, 0x363a3020}}, false, false}, true),
              std::nullopt);
}

TEST(ConvertCheck, ChecksumsOfTheFormats) {
    // "123456789": the catalogue values of CRC-16/ARC and CRC-32.
    EXPECT_EQ(Crc16Arc("123456789"), 0xBB3D);
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    // The second argument carries on from an earlier result, so a file can be summed in parts:
    // 12345 and then 6789 gives the value of the whole.
    EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);
    // The CRC shown for a.txt in the LZH and ARC listings above, whose six bytes are these.
    EXPECT_EQ(Crc16Arc("hello\n"), 0x5A34);
    // Every length and split gives what one byte a step gives.
    std::string bytes;
    // The cast keeps the low eight bits: i = 7 gives 270, stored as 14. The bytes thus jump about
    // and include values of 128 and more.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37 + 11);
    // The lengths run 0, 7, 14 up to 98. They begin with empty input and leave each possible
    // remainder when divided by 8, which matters to a sum taken in blocks.
    for (std::size_t length = 0; length <= bytes.size(); length += 7) {
        const std::string_view part(bytes.data(), length);
        std::uint16_t crc16 = 0;
        // CRC-32 starts with all bits set and is inverted at the end, hence ~crc32 below.
        // CRC-16/ARC starts at 0 and is left as it is.
        std::uint32_t crc32 = 0xFFFFFFFFu;
        for (const char b : part) {
            // Without the cast a byte of 128 or more could be widened as a negative number and
            // would flip the high bits of the sum as well.
            crc16 ^= static_cast<unsigned char>(b);
            crc32 ^= static_cast<unsigned char>(b);
            for (int k = 0; k < 8; ++k) {
                // The lowest bit goes out first, and when it is 1 the polynomial is mixed in. Both
                // constants are written bit-reversed to suit this shift to the right.
                crc16 = (crc16 & 1) ? static_cast<std::uint16_t>((crc16 >> 1) ^ 0xA001)
                                    : static_cast<std::uint16_t>(crc16 >> 1);
                crc32 = (crc32 & 1) ? (crc32 >> 1) ^ 0xEDB88320u : crc32 >> 1;
            }
        }
        EXPECT_EQ(Crc16Arc(part), crc16) << length;
        EXPECT_EQ(Crc32(part), ~crc32) << length;
        // Splits the bytes after a third, 32 and 66 for a length of 98, and feeds the first result
        // into the second call. Length 0 gives two empty parts.
        EXPECT_EQ(Crc16Arc(part.substr(length / 3), Crc16Arc(part.substr(0, length / 3))), crc16) << length;
    }
}

// TEST_F names the suite after the class, so this lends the shared test world a name of its own.
class Inventory : public dos::testing::World {};

TEST_F(Inventory, FlagsWhatTheCreateStepWouldLeaveOut) {
    namespace fs = std::filesystem;
    const fs::path dir = MakeDir("convert");
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the inventory reads it.
    std::ofstream(dir / "a.txt") << "hello\n";
    // The two flags ask for the checksums: the first for crc16, checked below, the second for
    // crc32, as in the next call.
    ScratchInventory plain = TakeInventory(dir, true, false);
    EXPECT_EQ(TakeInventory(dir, false, true).files.at(0).crc32, Crc32("hello\n"));
    ASSERT_EQ(plain.files.size(), 1u);
    EXPECT_EQ(plain.files[0].alias, "A.TXT");
    EXPECT_EQ(plain.files[0].size, 6u);
    EXPECT_EQ(plain.files[0].crc16, 0x5A34);
    EXPECT_FALSE(plain.has_hidden || plain.has_non_files);

    // The leading dot is what makes this file hidden; its content plays no part.
    std::ofstream(dir / ".profile") << "x";
    EXPECT_TRUE(TakeInventory(dir, true, false).has_hidden);
    // Each obstacle is taken away before the next is made, so a flag cannot be set by the one
    // before it.
    fs::remove(dir / ".profile");
    fs::create_directory(dir / "sub");
    EXPECT_TRUE(TakeInventory(dir, true, false).has_non_files);
    fs::remove(dir / "sub");
    // The link points at an ordinary file and must be reported all the same, so the inventory has
    // to judge the link itself and not what it leads to.
    fs::create_symlink("/etc/passwd", dir / "link");
    EXPECT_TRUE(TakeInventory(dir, true, false).has_non_files);
}

}  // namespace
}  // namespace commands
