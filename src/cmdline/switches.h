#pragma once
// The switch parser over the command tail.

#include <cstdint>

#include "cmdline/switch_descriptor.h"
#include "platform/process.h"

namespace talverin {

struct Program;

// The parser's own variables.
struct SwitchParserState {
    std::uint8_t switches_given = 0;
    char current_switch = 0;
    std::uint8_t ab_choice = 0;  // 0 for A, 1 for B
};

// Returns at the tail's CR, or ends the program on the first bad switch.
void parse_switches(Program& program, const CommandTail& tail, const SwitchDescriptor& descriptor);

inline constexpr char MSG_BAD_CAPACITY[] = "\n\rINADEQUATE CAPACITY NUMBER!$";

}  // namespace talverin
