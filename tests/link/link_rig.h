#pragma once
// A virtual PC whose card writer fails the test on any protocol fault, and
// the life cycles of the link that the tests run on it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/exits.h"
#include "run/program.h"
#include "link/link_setup.h"
#include "link/send_byte.h"
#include "support/console_texts.h"
#include "support/virtual_run.h"

namespace talverin::testing {

inline constexpr PortName LPT1{PortKind::LPT, 0}, LPT2{PortKind::LPT, 1}, LPT3{PortKind::LPT, 2},
    LPT4{PortKind::LPT, 3};
inline constexpr PortName COM1{PortKind::COM, 0}, COM2{PortKind::COM, 1}, COM3{PortKind::COM, 2},
    COM4{PortKind::COM, 3};

using Slots = std::array<bool, 4>;
inline constexpr Slots NONE{false, false, false, false};
inline constexpr Slots ALL{true, true, true, true};

inline MachineSetup machine(Slots lpt, Slots com, std::optional<PortName> device, CardWriterConfig config = {}) {
    MachineSetup setup;
    setup.lpt_slots = lpt;
    setup.com_slots = com;
    setup.device = device;
    setup.device_config = std::move(config);
    // These runs send loose bytes, not the units of a card image.
    setup.device_config.check_units = false;
    return setup;
}

inline void force_parallel(Program& program, std::uint16_t base) {
    program.link.set_flags(LINK_FORCED);
    program.link.lpt_base = base;
}

inline void force_serial(Program& program, unsigned slot) {
    program.link.set_flags(LINK_FORCED | LINK_SERIAL);
    program.link.port_index = static_cast<std::uint16_t>(slot);
}

inline const char BREAK_TEXT[] = "\n\r^C\n\r";

using Step = std::function<void(Program&)>;

// Names the cases of a table by their `name` field.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

class LinkRun : public VirtualRun {
public:
    explicit LinkRun(const MachineSetup& setup) : VirtualRun("", setup) {
        if (pc.ports.device) {
            pc.ports.device->set_violation_handler(
                [](const std::string& what) { ADD_FAILURE() << "device: " << what; });
        }
        pc.ports.bus.record_accesses(true);
    }

    Uart8250& uart(PortName name) { return pc.ports.uarts[name.slot]; }
    ParallelPort& lpt(PortName name) { return pc.ports.lpts[name.slot]; }
    CardWriter& device() { return *pc.ports.device; }
    PortCounts counts(PortName name) { return pc.ports.bus.counts(VirtualPorts::base_of(name)); }
    const std::vector<PortAccess>& accesses() { return pc.ports.bus.accesses(); }

    // The link as the driver sets it up, then the completion exit.
    // `before` plays the command line; `at_return` looks at the ports the
    // moment setup_link returns.
    std::uint8_t setup_and_complete(const Step& before = {}, const Step& at_return = {}) {
        return setup_and_send({}, before, at_return);
    }

    // The same with bytes sent over the open link before the exit.
    std::uint8_t setup_and_send(const std::vector<std::uint8_t>& bytes, const Step& before = {},
                                const Step& at_return = {}) {
        return run_body([&](Program& program) {
            if (before) before(program);
            setup_link(program);
            if (at_return) at_return(program);
            for (const std::uint8_t byte : bytes) {
                send_byte(program, byte);
                ++bytes_returned;
            }
            exit_completed(program);
        });
    }

    // No register of a port the BIOS table does not list was read or
    // written, and nothing outside the known ports.
    void expect_absent_ports_untouched() {
        for (unsigned slot = 0; slot < 4; ++slot) {
            for (const PortName name : {PortName{PortKind::LPT, slot}, PortName{PortKind::COM, slot}}) {
                if (!pc.ports.present(name)) {
                    EXPECT_EQ(counts(name).total(), 0u) << port_name_text(name) << " is absent but was accessed";
                }
            }
        }
        EXPECT_EQ(pc.ports.bus.unmapped().total(), 0u);
    }

    // Writes to one register, in order.
    std::vector<std::uint8_t> writes_to(std::uint16_t address) {
        std::vector<std::uint8_t> values;
        for (const PortAccess& access : accesses()) {
            if (access.write && access.address == address) values.push_back(access.value);
        }
        return values;
    }

    unsigned bytes_returned = 0;
};

}  // namespace talverin::testing
