#include "talverin_sim/sim_report.h"

#include "text/json_bytes.h"
#include "card_writer_front/received_json.h"

namespace talverin {

nlohmann::json sim_report(const VirtualPc& pc, std::uint8_t exit_code) {
    const VirtualPorts& ports = pc.ports;
    nlohmann::json report;
    report["exit_code"] = exit_code;
    report["link"] = nullptr;
    report["units"] = nlohmann::json::array();
    report["unit_count"] = 0;
    report["complete"] = false;
    report["violations"] = nlohmann::json::array();
    report["violation_count"] = 0;
    if (ports.device) {
        const CardWriter& device = *ports.device;
        if (device.link_open() && ports.device_port) report["link"] = port_name_text(*ports.device_port);
        report.update(received_json(device));
    }
    nlohmann::json registers = nlohmann::json::object();
    for (unsigned slot = 0; slot < 4; ++slot) {
        const PortName lpt{PortKind::LPT, slot};
        if (ports.present(lpt)) {
            registers[port_name_text(lpt)] = {{"data", ports.lpts[slot].data()},
                                              {"control", ports.lpts[slot].control()}};
        }
        const PortName com{PortKind::COM, slot};
        if (ports.present(com)) {
            const Uart8250& uart = ports.uarts[slot];
            registers[port_name_text(com)] = {{"ier", uart.ier()}, {"lcr", uart.lcr()}, {"mcr", uart.mcr()},
                                              {"dll", uart.dll()}, {"dlm", uart.dlm()}};
        }
    }
    report["ports"] = registers;
    report["break_state_restored"] = pc.ctrl_break.in_initial_state();
    return report;
}

bool write_sim_report(SimOutputFile& file, const VirtualPc& pc, std::uint8_t exit_code, int sim_exit_code) {
    if (!file.asked_for()) return true;
    nlohmann::json report = sim_report(pc, exit_code);
    report["sim_exit_code"] = sim_exit_code;
    return file.write(json_text(report) + "\n");
}

}  // namespace talverin
