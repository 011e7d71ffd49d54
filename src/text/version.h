#pragma once
// The version of this build of the programs; the DOS program's banner
// carries its own.

namespace talverin {

inline constexpr char PROGRAM_VERSION[] = "3.3";

}  // namespace talverin
