#pragma once
// Thrown by the Ctrl-Break abort once it has put the ports back; caught only
// at the top-level resume point, which finishes the abort there.

namespace talverin {

struct BreakUnwind {};

}  // namespace talverin
