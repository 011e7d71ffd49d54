#pragma once
// What the console shows, written out once by hand for every test.

#include <string>

namespace talverin::testing {

using namespace std::string_literals;

inline const std::string BANNER = "\n\rZEMTAR TALVERIN Version 3.3"s;
inline const std::string NINE_NULS = "\0\0\0\0\0\0\0\0\0"s;
inline const std::string PROMPT =
    "\n\n\r"s +
    NINE_NULS + "All of the files to be transfered to  memory card should be\n\r" +
    NINE_NULS + "placed under one directory.  Specify the  path\\name of this\n\r" +
    NINE_NULS + "directory after the following colon,or press Ctrl-C to exit\n\r" +
    NINE_NULS + ":";
// The prompt as the hosted console shows it: each NUL a blank.
inline const std::string NINE_BLANKS(9, ' ');
inline const std::string PROMPT_AS_SHOWN =
    "\n\n\r" + NINE_BLANKS + "All of the files to be transfered to  memory card should be\n\r" + NINE_BLANKS +
    "placed under one directory.  Specify the  path\\name of this\n\r" + NINE_BLANKS +
    "directory after the following colon,or press Ctrl-C to exit\n\r" + NINE_BLANKS + ":";
inline const std::string DETECTING =
    "\n\rPress <Ctrl-Break> if you want to kill the process at any time.\n\r\n\rDetecting on port......."s;
inline const std::string UNIT = "\n\rTRANSMITTING...... "s;
inline const std::string BREAK = "\n\r^C\n\r"s;
inline const std::string COMPLETED = "\n\n\rTransfer Completed!"s;

}  // namespace talverin::testing
