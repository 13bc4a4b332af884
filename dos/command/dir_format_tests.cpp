/*
 * Pins the text of a DIR listing character by character, so a shifted column or a lost blank
 * fails. Tables of cases feed the formatters, and SCOPED_TRACE names a failing row by its expected
 * text. The dates and times are built by hand from a zeroed std::tm.
 */
#include <gtest/gtest.h>

#include "dos/command/dir_format.h"

namespace command {
namespace {

TEST(FormatDirTrailer, CountAndFreeBytesInTheirColumns) {
    struct Case {
        std::uint64_t count;
        std::uint64_t free_bytes;
        const char* expected;
    };
    // The count is right-aligned in nine columns and the free bytes in ten after a blank: 6 gets
    // eight blanks before it.
    const Case cases[] = {
        {6, 81604608, "        6 File(s)   81604608 bytes free"},
        {0, 0, "        0 File(s)          0 bytes free"},
        {123456789, 9999999999, "123456789 File(s) 9999999999 bytes free"},
        // Eleven digits and more still leave a blank after " File(s)".
        {2, 85299298304, "        2 File(s) 85299298304 bytes free"},
        {2, 1234567890123, "        2 File(s) 1234567890123 bytes free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatDirTrailer(c.count, c.free_bytes), c.expected);
    }
}

TEST(FormatDirLine, HoursOnTheTwelveHourClock) {
    struct Case {
        int hour;
        int minute;
        const char* expected;
    };
    // Hour 0 reads 12 with an a and hour 12 reads 12 with a p; 13 becomes 1, with a blank in front
    // to keep six columns.
    const Case cases[] = {
        {0, 0, "12:00a"},  {0, 59, "12:59a"}, {9, 5, " 9:05a"},   {11, 59, "11:59a"},
        {12, 0, "12:00p"}, {13, 7, " 1:07p"}, {23, 59, "11:59p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::tm time{};
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        EXPECT_EQ(FormatDosTime(time), c.expected);
    }
    // Sizes wider than the column are shown whole.
    std::tm time{};
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 00 and 01.
    time.tm_year = 100;
    time.tm_mon = 0;
    time.tm_mday = 1;
    EXPECT_EQ(FormatDirLine(DirItem{"BIG.ISO", "big.iso", false, 12345678901, time}),
              "BIG      ISO 12345678901 01-01-00  12:00a  big.iso");
}

TEST(FormatDirLine, ControlCharactersOfHostNamesShowAsQuestionMarks) {
    struct Case {
        const char* host_name;
        const char* shown;
    };
    // Bytes from 0x80 up pass unchanged. That literal is split because the hex escape would take
    // the following e as another digit.
    const Case cases[] = {
        {"a\nFAKE     ZIP", "a?FAKE     ZIP"},
        {"esc\x1b[31mred", "esc?[31mred"},
        {"tab\there\r", "tab?here?"},
        {"del\x7f", "del?"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt"},
    };
    std::tm time{};
    time.tm_year = 100;
    time.tm_mday = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(FormatDirLine(DirItem{"X~1", c.host_name, false, 0, time}),
                  std::string("X~1                  0 01-01-00  12:00a  ") + c.shown);
    }
}

}  // namespace
}  // namespace command
