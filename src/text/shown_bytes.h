#pragma once
// A byte string as text for a terminal: nothing in it can move the cursor,
// clear the screen or start an escape sequence. Printable ASCII and
// well-formed UTF-8 stay as they are; a backslash is shown as \\, a tab,
// a newline, a carriage return and ESC as \t, \n, \r and \e, and every
// other control character (C0, DEL, and the C1 controls U+0080..U+009F,
// byte by byte) and every byte that belongs to no well-formed UTF-8
// sequence as \xHH, in upper-case hex. The text read back gives the bytes.

#include <string>
#include <string_view>

namespace talverin {

std::string shown_bytes(std::string_view bytes);

}  // namespace talverin
