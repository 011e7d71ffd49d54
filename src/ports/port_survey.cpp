#include "ports/port_survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "platform/hosted/device_holders.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform/hosted/port_hints.h"
#include "platform/hosted/rfc2217_address.h"
#include "ports/parallel_survey.h"
#include "ports/remote_survey.h"
#include "ports/serial_survey.h"
#include "ports/survey_ground.h"
#include "ports/survey_texts.h"

namespace talverin::ports {
namespace {

// Looked at before anything opens it: opening some nodes (a FIFO, a tape,
// a printer) does something by itself. False when the slot is settled.
bool look_at_node(const std::string& path, bool serial, LookedNode& looked, SlotReport& report) {
    looked.path = path;
    if (stat(path.c_str(), &looked.node) != 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is not a directory, so the node is as missing as
        // with ENOENT. Others, such as EACCES, are told with the system's own text.
        const bool missing = error == ENOENT || error == ENOTDIR;
        mark_absent(report,
                    missing ? std::string(NO_SUCH_NODE) : "cannot be looked at: " + std::string(std::strerror(error)));
        return false;
    }
    if (!S_ISCHR(looked.node.st_mode)) {
        mark_absent(report, NOT_A_CHARACTER_DEVICE);
        return false;
    }
    // Told by the device number, so a link with another name is caught too.
    if (is_usb_printer_port(looked.node.st_rdev)) {
        mark_absent(report, serial ? USB_PRINTER_NOT_SERIAL : USB_PRINTER_NOT_PARALLEL, usb_printer_hint(path));
        return false;
    }
    return true;
}

// Settings without a path or a character device are left out, so positions here do not match those
// in `settings`. Two settings that name one device give two entries.
std::vector<struct stat> nodes_named(const std::vector<PortSlotSetting>& settings) {
    std::vector<struct stat> nodes;
    for (const PortSlotSetting& setting : settings) {
        struct stat node {};
        if (setting.path && stat(setting.path->c_str(), &node) == 0 && S_ISCHR(node.st_mode)) nodes.push_back(node);
    }
    return nodes;
}

}  // namespace

std::vector<PortSlotSetting> port_table_settings() {
    std::vector<PortSlotSetting> settings;
    for (const PortKind kind : {PortKind::SERIAL, PortKind::PARALLEL}) {
        for (unsigned slot = 0; slot < HostedPortTable::SLOTS; ++slot)
            settings.push_back(port_slot_setting(kind, slot));
    }
    return settings;
}

std::vector<SurveyedSlot> survey_ports(const std::vector<PortSlotSetting>& settings, const SurveyPlaces& places,
                                       const SurveyOptions& options, PortAccess& access) {
    std::vector<struct stat> nodes = nodes_named(settings);
    std::vector<std::vector<OpenBy>> open_by = processes_holding(places.proc_root, nodes, getpid());
    SurveyGround ground{places, options, access, read_tty_drivers(places.proc_root),
                        OpenNodes{std::move(nodes), std::move(open_by)}};
    std::vector<SurveyedSlot> slots;
    // Device -> the present slot it fills. Only a slot of the same kind can
    // be refused for it: a device fit for one kind is unfit for the other,
    // which its own survey says better.
    std::map<std::pair<PortKind, dev_t>, std::string> taken;
    for (const PortSlotSetting& setting : settings) {
        SurveyedSlot slot;
        slot.report.setting = setting;
        const bool serial = setting.kind == PortKind::SERIAL;
        LookedNode looked{};
        if (serial && setting.path && is_remote_port(*setting.path)) {
            slot.reader = survey_remote(*setting.path, slot.report);
        } else if (setting.path && look_at_node(*setting.path, serial, looked, slot.report)) {
            const auto holder = taken.find({setting.kind, looked.node.st_rdev});
            if (holder != taken.end()) {
                mark_absent(slot.report, "already " + holder->second);
            } else {
                slot.reader =
                    serial ? survey_serial(ground, looked, slot.report) : survey_parallel(ground, looked, slot.report);
                if (slot.report.state == SlotState::PRESENT) taken[{setting.kind, looked.node.st_rdev}] = setting.name;
            }
        }
        slots.push_back(std::move(slot));
    }
    return slots;
}

}  // namespace talverin::ports
