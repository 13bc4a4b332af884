/*
 * Converts between system times and packed DOS stamps in local time. Packing ends in
 * PackDosDateTime, which keeps the year in range; the way back goes through mktime.
 */
#include "dos/archivers/common/dos_time.h"

#include <algorithm>
#include <chrono>

namespace zkarc {

std::uint32_t PackDosDateTime(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980) return kEarliestDosTime;
    if (year > 2107) return kLatestDosTime;
    const auto date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // Even a leap second fits: 60 / 2 is 30, within five bits.
    const auto time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return DosDateTime(date, time);
}

std::uint32_t DosDateTimeFromUnix(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return kEarliestDosTime;
    return PackDosDateTime(local);
}

std::uint32_t ToDosDateTime(std::filesystem::file_time_type mtime) {
    using namespace std::chrono;
    const auto system = time_point_cast<seconds>(file_clock::to_sys(mtime));
    return DosDateTimeFromUnix(system_clock::to_time_t(system));
}

std::time_t UnixFromDosDateTime(std::uint32_t dos_datetime) {
    const DosFields f = UnpackDosDateTime(dos_datetime);
    std::tm local{};
    local.tm_year = static_cast<int>(f.year) - 1900;
    local.tm_mon = std::clamp(static_cast<int>(f.month), 1, 12) - 1;
    // Only the month and day are clamped. mktime carries the rest over: February 31 runs into
    // March, and hour 31 becomes 7 o'clock the next day.
    local.tm_mday = std::clamp(static_cast<int>(f.day), 1, 31);
    local.tm_hour = static_cast<int>(f.hour);
    local.tm_min = static_cast<int>(f.minute);
    local.tm_sec = static_cast<int>(f.second);
    // The stamp does not say whether daylight saving time applied; -1 leaves that to the C
    // library.
    local.tm_isdst = -1;
    return ::mktime(&local);
}

std::filesystem::file_time_type FromDosDateTime(std::uint32_t dos_datetime) {
    using namespace std::chrono;
    return file_clock::from_sys(system_clock::from_time_t(UnixFromDosDateTime(dos_datetime)));
}

}  // namespace zkarc
