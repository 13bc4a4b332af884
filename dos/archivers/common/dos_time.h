#pragma once
// The DOS time stamp every archive format stores: local time in two 16-bit
// words, here one 32-bit value with the date in the high half.
//
//   date  bits 15-9 year - 1980   8-5 month (1-12)   4-0 day (1-31)
//   time  bits 15-11 hour         10-5 minute        4-0 second / 2
//
// So it holds 1980 to 2107 only, and even seconds: an odd second is
// stored as the even one before it.
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace zkarc {

constexpr std::uint32_t DosDateTime(std::uint16_t date, std::uint16_t time) {
    return static_cast<std::uint32_t>(date) << 16 | time;
}
constexpr std::uint16_t DosDateOf(std::uint32_t dos_datetime) { return static_cast<std::uint16_t>(dos_datetime >> 16); }
constexpr std::uint16_t DosTimeOf(std::uint32_t dos_datetime) { return static_cast<std::uint16_t>(dos_datetime); }

// What stands in for a time before 1980 (or one the C library cannot
// convert): 1980-01-01 00:00:00; and for one after 2107: its last second.
inline constexpr std::uint32_t kEarliestDosTime = DosDateTime(1u << 5 | 1u, 0);
inline constexpr std::uint32_t kLatestDosTime = DosDateTime(127u << 9 | 12u << 5 | 31u, 23u << 11 | 59u << 5 | 29u);

// The fields as stored, unchecked: a damaged archive may hold month 0 or
// hour 31, and a listing shows what is there.
struct DosFields {
    unsigned year, month, day, hour, minute, second;
};
constexpr DosFields UnpackDosDateTime(std::uint32_t dos_datetime) {
    const unsigned date = DosDateOf(dos_datetime), time = DosTimeOf(dos_datetime);
    return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// Local time, clamped to the range above.
std::uint32_t PackDosDateTime(const std::tm& local);
std::uint32_t DosDateTimeFromUnix(std::time_t when);
std::uint32_t ToDosDateTime(std::filesystem::file_time_type mtime);

// Back to a point in time, read as local time; a month or day out of its
// range is taken as the nearest one in it.
std::time_t UnixFromDosDateTime(std::uint32_t dos_datetime);
std::filesystem::file_time_type FromDosDateTime(std::uint32_t dos_datetime);

}  // namespace zkarc
