#pragma once
// A diagnostic line onto stderr with write(2), whole: a signal that cuts a
// write short, or a pipe that takes only part of it, costs the line
// nothing, where a stream would go bad and drop every later line.

#include <string>

namespace talverin {

// Writes `line` and a newline to file descriptor 2, waiting as long as
// stderr makes it wait. False when stderr refused it (closed, full disk):
// the line is then lost, and later lines are still tried.
bool write_stderr_line(const std::string& line);

}  // namespace talverin
