#pragma once
// The console texts of the card image builder, "$"-terminated.

namespace talverin {

inline constexpr char MSG_TOO_MANY_ENTRIES[] = "\a\n\rToo many entries for the card directory!$";
// The path that identifies the refused directory or file follows.
inline constexpr char MSG_PATH_TOO_LONG[] = "\a\n\rPath too long: $";
inline constexpr char MSG_FILE_TOO_LARGE[] = "\a\n\rFile too large: $";
inline constexpr char MSG_CANNOT_READ_DIRECTORY[] = "\a\n\rCannot read directory: $";
inline constexpr char MSG_IMAGE_TOO_LARGE[] = "\a\n\rImage too large for the card!$";
inline constexpr char MSG_NO_FILES[] = "\a\n\rNo files to transfer!$";

}  // namespace talverin
