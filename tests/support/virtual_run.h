#pragma once
// One run of the program on a fresh virtual PC, its console captured.

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "control/driver.h"
#include "control/program.h"
#include "platform/command_tail.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin::testing {

class VirtualRun {
public:
    explicit VirtualRun(const std::string& console_input = "", const MachineSetup& setup = {})
        : in_(console_input), pc(in_, out_, setup) {}

    void set_tail(const std::string& chars) { pc.process.tail = CommandTail::from(chars.data(), chars.size()); }

    // The whole program, as talverin-sim runs it.
    std::uint8_t run() { return run_program(pc.platform()); }

    // A piece of the program at the top level of a run, as it would be
    // reached from the driver.
    std::uint8_t run_body(const std::function<void(Program&)>& body) {
        program_ = std::make_unique<Program>(pc.platform());
        return run_at_top_level(*program_, body);
    }
    Program& program() { return *program_; }

    std::string console() const { return out_.str(); }

private:
    std::istringstream in_;
    std::ostringstream out_;

public:
    VirtualPc pc;

private:
    std::unique_ptr<Program> program_;
};

}  // namespace talverin::testing
