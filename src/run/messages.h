#pragma once
// The console texts of program control, "$"-terminated as they are printed.

#include <cstdint>

namespace talverin {

inline constexpr char MSG_BANNER[] = "\n\rZEMTAR TALVERIN Version 3.3$";
inline constexpr char MSG_MEMORY_ERROR[] = "\a\r\nMemory allocation error!$";
inline constexpr char MSG_DOES_NOT_EXIST[] = " does not exist.\a$";
inline constexpr char MSG_COMPLETED[] = "\n\n\rTransfer Completed!$";
inline constexpr char MSG_BREAK[] = "\n\r^C\n\r$";
inline constexpr char MSG_BAD_PARAMETER[] = "\n\rINADEQUATE INPUT PARAMETER!$";
inline constexpr char MSG_NEWLINE[] = "\n\r$";

// Each prompt line is indented with nine NULs, which the console shows as
// blanks.
inline constexpr char MSG_PROMPT[] =
    "\n\n\r"
    "\0\0\0\0\0\0\0\0\0All of the files to be transfered to  memory card should be\n\r"
    "\0\0\0\0\0\0\0\0\0placed under one directory.  Specify the  path\\name of this\n\r"
    "\0\0\0\0\0\0\0\0\0directory after the following colon,or press Ctrl-C to exit\n\r"
    "\0\0\0\0\0\0\0\0\0:$";

// The source path holds at most 65 characters: the prompt's line input
// takes 66 bytes with its CR, and longer positional text is refused.
inline constexpr std::uint8_t SOURCE_PATH_CAPACITY = 65;
inline constexpr std::uint8_t PROMPT_LINE_BYTES = SOURCE_PATH_CAPACITY + 1;

}  // namespace talverin
