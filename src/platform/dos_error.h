#pragma once
// DOS error numbers, as the file and listing services return them.

#include <cstdint>

namespace talverin {

using DosError = std::uint16_t;
inline constexpr DosError DOS_OK = 0;
inline constexpr DosError DOS_INVALID_FUNCTION = 1;
inline constexpr DosError DOS_FILE_NOT_FOUND = 2;
inline constexpr DosError DOS_PATH_NOT_FOUND = 3;
inline constexpr DosError DOS_TOO_MANY_OPEN_FILES = 4;
inline constexpr DosError DOS_ACCESS_DENIED = 5;
inline constexpr DosError DOS_INVALID_HANDLE = 6;
// "Invalid format": this system's code for a file whose length is no
// longer the one the scan recorded.
inline constexpr DosError DOS_LENGTH_CHANGED = 11;
inline constexpr DosError DOS_INVALID_ACCESS = 12;
inline constexpr DosError DOS_NO_MORE_FILES = 18;
inline constexpr DosError DOS_SEEK_ERROR = 25;
// "Read fault": a read the host failed, or one that delivered less than it
// was asked for.
inline constexpr DosError DOS_READ_FAULT = 30;
inline constexpr DosError DOS_GENERAL_FAILURE = 31;

}  // namespace talverin
