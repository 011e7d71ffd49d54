#pragma once
// One run of the program on a fresh virtual PC, its console captured.

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "control/driver.h"
#include "run/program.h"
#include "platform/linux/command_tail.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin::testing {

class VirtualRun {
public:
    explicit VirtualRun(const std::string& console_input = "", const MachineSetup& setup = {})
        : in_(console_input), pc(in_, out_, setup) {
        pc.disk.record_patterns = true;
        pc.files.record_calls = true;
    }

    void set_tail(const std::string& chars) { pc.process.tail = CommandTail::from(chars.data(), chars.size()); }

    // The services of the run: the virtual PC's, with the listing or the
    // port table replaced when a test sets one.
    Platform platform() {
        Platform services = pc.platform();
        return Platform{services.process,
                        services.console,
                        listing_override != nullptr ? *listing_override : services.listing,
                        services.files,
                        services.ctrl_break,
                        port_table_override != nullptr ? *port_table_override : services.port_table,
                        services.port_io,
                        services.notices,
                        services.progress};
    }

    // The whole program, as talverin-sim runs it.
    std::uint8_t run() { return run_program(platform()); }

    // A piece of the program at the top level of a run, as it would be
    // reached from the driver.
    std::uint8_t run_body(const std::function<void(Program&)>& body) {
        program_ = std::make_unique<Program>(platform());
        return run_at_top_level(*program_, body);
    }
    Program& program() { return *program_; }

    std::string console() const { return out_.str(); }

private:
    std::istringstream in_;
    std::ostringstream out_;

public:
    VirtualPc pc;
    DirectoryListing* listing_override = nullptr;
    PortTable* port_table_override = nullptr;

private:
    std::unique_ptr<Program> program_;
};

}  // namespace talverin::testing
