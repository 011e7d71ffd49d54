#pragma once
// The console texts of the link layer, "$"-terminated as they are printed.

namespace talverin {

inline constexpr char MSG_DETECTING[] =
    "\n\rPress <Ctrl-Break> if you want to kill the process at any time.\n\r\n\rDetecting on port.......$";
inline constexpr char MSG_BAD_PORT_DESIGNATION[] = "\a\n\rInadequate port designation!$";

}  // namespace talverin
