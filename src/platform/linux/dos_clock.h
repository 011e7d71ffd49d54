#pragma once
// Host time stamps as the DOS listing packs them.

#include <cstdint>
#include <ctime>

namespace talverin {

struct DosStamp {
    std::uint16_t time = 0;  // bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
    std::uint16_t date = 0;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
};

// In local time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
DosStamp dos_stamp_of(std::time_t when);

}  // namespace talverin
