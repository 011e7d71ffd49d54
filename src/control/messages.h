#pragma once
// The console texts of program control, "$"-terminated as they are printed.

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

// Typed at the prompt, the source path holds at most 65 characters.
inline constexpr unsigned PROMPT_LINE_BYTES = 66;

}  // namespace talverin
