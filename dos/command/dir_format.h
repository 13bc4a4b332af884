#pragma once
// The text of a DIR listing. The front end parses it by column (1-8 name,
// 10-12 extension, 14-18 "<DIR>"), so the layout is fixed to the column:
//
//   NNNNNNNN EEE SSSSSSSSS MM-DD-YY  HH:MMa  host name
//   FOO      ZIP     12345 12-22-26  12:25p
//   SUBDIR       <DIR>     12-22-26  12:25p
//
// A size wider than nine digits is shown whole and pushes the rest right.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace command {

struct DirItem {
    std::string alias;      // "FOO.ZIP", ".", ".."
    std::string host_name;  // shown after the time when it differs from alias
    bool is_dir = false;
    std::uint64_t size = 0;
    std::tm time{};  // local time
};

std::string FormatDirLine(const DirItem& item);
// "[SUBDIR]" or "FOO.ZIP", as DIR /W shows a name.
std::string FormatWideName(const DirItem& item);
// Five names a row, 16 columns each, trailing blanks removed.
std::string FormatWideRow(const std::string* names, std::size_t count);

// The four header lines, each with its line end.
std::string FormatDirHeader(char drive, std::string_view dos_dir);
// "        6 File(s)   81604608 bytes free"
std::string FormatDirTrailer(std::uint64_t count, std::uint64_t free_bytes);

// "12-22-26" and " 9:05a".
std::string FormatDosDate(const std::tm& time);
std::string FormatDosTime(const std::tm& time);

}  // namespace command
