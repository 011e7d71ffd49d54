#include "link/send_byte.h"

#include "control/program.h"

namespace talverin {

void send_byte(Program&, std::uint8_t) {}

}  // namespace talverin
