#include "platform/linux/dos_clock.h"

namespace talverin {

namespace {

DosStamp pack(int year, int month, int day, int hours, int minutes, int seconds) {
    DosStamp stamp;
    stamp.time = static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
    stamp.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    return stamp;
}

}  // namespace

DosStamp dos_stamp_of(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return pack(1980, 1, 1, 0, 0, 0);
    const int year = local.tm_year + 1900;
    if (year < 1980) return pack(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return pack(2107, 12, 31, 23, 59, 58);
    // A leap second would make 30 of the 5-bit field; keep it at 29.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, seconds);
}

}  // namespace talverin
