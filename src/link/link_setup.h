#pragma once
// Finding the device's port and opening the link.

namespace talverin {

struct Program;

void setup_link(Program& program);

}  // namespace talverin
