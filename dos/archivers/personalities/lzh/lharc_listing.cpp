/*
 * Builds the whole listing as one string: a heading, one row for each member, and a closing row of
 * totals. FormatListing shapes the name itself and leaves the ratio and attribute columns to small
 * helpers that return text of fixed width, so the columns line up. Names are measured in decoded
 * characters, not bytes.
 */
#include "dos/archivers/personalities/lzh/lharc_listing.h"

#include <cstdio>

#include "dos/archivers/common/dos_time.h"
#include "dos/drives/cp437.h"

namespace zkarc::lharc {
namespace {

// Columns:
//   Name          Original    Packed  Ratio   Date     Time   Attr Type  CRC
//   1-14 name, left; 16-24 original, 26-34 packed, right; 36-41 ratio;
//   43-50 MM-DD-YY; 52-59 HH:MM:SS; 61-64 attributes; 66-70 method; 72-75 CRC.
// A name wider than its column stands on a line of its own, the figures
// on the next.
constexpr const char* kRule = "--------------  -------- -------- ------ -------- -------- ---- ----- ----\n";

// An empty original counts as 100%, which avoids dividing by zero. The cap at 999.9 keeps the text
// at six characters: 512 packed from 1024 gives " 50.0%".
std::string Ratio(std::uint64_t packed, std::uint64_t original) {
    char buf[16];
    const double ratio = original == 0 ? 100.0 : 100.0 * static_cast<double>(packed) / static_cast<double>(original);
    std::snprintf(buf, sizeof buf, "%5.1f%%", ratio > 999.9 ? 999.9 : ratio);
    return buf;
}

// Four fixed positions, the last being 'r' or 'w' and never a dash: 0x21 gives "a--r", 0x20 gives
// "a--w".
std::string Attributes(std::uint8_t a) {
    std::string s = "----";
    if (a & 0x20) s[0] = 'a';
    if (a & 0x04) s[1] = 's';
    if (a & 0x02) s[2] = 'h';
    s[3] = (a & 0x01) ? 'r' : 'w';
    return s;
}

std::size_t Width(const std::string& utf8) { return dos::DecodeUtf8(utf8).size(); }

}  // namespace

std::string FormatListing(const std::string& archive, const std::vector<ListedMember>& members, bool with_paths) {
    std::string out = "Listing of archive : " + archive + "\n\n";
    out += "  Name          Original   Packed  Ratio   Date     Time   Attr Type  CRC\n";
    out += kRule;
    std::uint64_t original = 0, packed = 0;
    char line[160];
    for (const ListedMember& m : members) {
        const lzh::MemberHeader& h = m.header;
        std::string name = m.name;
        if (!with_paths) {
            const auto cut = name.rfind('\\');
            if (cut != std::string::npos) name = name.substr(cut + 1);
        }
        // Added after the cut above, since rfind would otherwise stop at this backslash and leave
        // an empty name.
        if (h.method == "-lhd-") name += "\\";
        const std::size_t width = Width(name);
        if (width > 14) {
            out += name + "\n";
            name.clear();
        } else {
            // Padded by hand because printf field widths count bytes, and a UTF-8 character may
            // take several. "README.TXT" gets four spaces.
            name.append(14 - width, ' ');
        }
        const DosFields when = UnpackDosDateTime(h.dos_datetime);
        std::snprintf(line, sizeof line, "%s  %8llu %8llu %s %02u-%02u-%02u %02u:%02u:%02u %s %-5s %04X\n",
                      name.empty() ? "              " : name.c_str(), static_cast<unsigned long long>(h.original_size),
                      static_cast<unsigned long long>(h.packed_size), Ratio(h.packed_size, h.original_size).c_str(),
                      when.month, when.day, when.year % 100, when.hour, when.minute, when.second,
                      Attributes(h.attributes).c_str(), h.method.c_str(), h.crc);
        out += line;
        original += h.original_size;
        packed += h.packed_size;
    }
    out += kRule;
    char count[32];
    std::snprintf(count, sizeof count, "%5zu file%s", members.size(), members.size() == 1 ? "" : "s");
    // The ratio comes from the summed sizes, so large members weigh more than in an average of the
    // rows.
    std::snprintf(line, sizeof line, "%-14s  %8llu %8llu %s\n", count, static_cast<unsigned long long>(original),
                  static_cast<unsigned long long>(packed), Ratio(packed, original).c_str());
    out += line;
    return out;
}

}  // namespace zkarc::lharc
