#include "dos/command/dir_format.h"

#include <cstdio>

#include "dos/command/messages.h"
#include "dos/drives/alias.h"

namespace command {

namespace {

std::string PadRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

std::string FormatDosDate(const std::tm& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", (time.tm_mon + 1) % 100, time.tm_mday % 100,
                  (time.tm_year + 1900) % 100);
    return text;
}

std::string FormatDosTime(const std::tm& time) {
    int hour = time.tm_hour % 12;
    if (hour == 0) hour = 12;
    char text[16];
    std::snprintf(text, sizeof text, "%2d:%02d%c", hour, time.tm_min % 60, time.tm_hour < 12 ? 'a' : 'p');
    return text;
}

std::string FormatDirLine(const DirItem& item) {
    std::string name = item.alias;
    std::string ext;
    if (item.alias != "." && item.alias != "..") {
        dos::SplitName split = dos::Split83(item.alias);
        name = split.name;
        ext = split.ext;
    }
    std::string line = PadRight(name, 8) + ' ' + PadRight(ext, 3) + ' ';
    if (item.is_dir) {
        line += "<DIR>    ";
    } else {
        char size[32];
        std::snprintf(size, sizeof size, "%9llu", static_cast<unsigned long long>(item.size));
        line += size;
    }
    line += ' ' + FormatDosDate(item.time) + "  " + FormatDosTime(item.time);
    if (!item.host_name.empty() && item.host_name != item.alias) {
        // A host name may hold any byte but '/' and NUL. A line end in it
        // would start a line of its own, which the front end reads as an
        // entry (a file "x\nFOO      ZIP" would list FOO.ZIP), and an ESC
        // would reach the terminal as a command; both show as '?'.
        std::string shown = item.host_name;
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        line += "  " + shown;
    }
    return line;
}

std::string FormatWideName(const DirItem& item) { return item.is_dir ? '[' + item.alias + ']' : item.alias; }

std::string FormatWideRow(const std::string* names, std::size_t count) {
    std::string row;
    for (std::size_t i = 0; i < count; ++i) row += PadRight(names[i], 16);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

std::string FormatDirHeader(char drive, std::string_view dos_dir) {
    std::string header = "\n";
    header += Text(Message::VolumeInDrive);
    header += drive;
    header += Text(Message::NoLabel);
    header += '\n';
    header += Text(Message::DirectoryOf);
    header += dos_dir;
    header += "\n\n";
    return header;
}

std::string FormatDirTrailer(std::uint64_t count, std::uint64_t free_bytes) {
    char number[32];
    std::snprintf(number, sizeof number, "%9llu", static_cast<unsigned long long>(count));
    std::string trailer = number;
    trailer += Text(Message::FilesTrailer);
    std::snprintf(number, sizeof number, "%11llu", static_cast<unsigned long long>(free_bytes));
    // Today's disks need all eleven columns and more; a blank still
    // separates the number from " File(s)".
    if (number[0] != ' ') trailer += ' ';
    trailer += number;
    trailer += Text(Message::BytesFree);
    return trailer;
}

}  // namespace command
