/*
 * Opens a channel to the serial server a slot names, sorts the outcome into absent or present, and
 * takes one reading of its modem lines.
 */
#include "ports/remote_survey.h"

#include "platform/hosted/rfc2217_channel.h"
#include "ports/survey_ground.h"

namespace talverin::ports {

void survey_remote(const std::string& path, SlotReport& report) {
    Rfc2217Channel::Opening opening = Rfc2217Channel::open(path);
    // Without a channel the reason stands alone; a channel marked unreachable gets a prefix before
    // its reason.
    if (!opening.channel) return mark_absent(report, opening.reason);
    if (opening.unreachable) return mark_absent(report, "unreachable: " + opening.reason);
    report.state = SlotState::PRESENT;
    report.opened = true;
    report.driver = "rfc2217";
    report.notes.push_back("the server agreed to COM-PORT-OPTION");
    report.lines.from = "NOTIFY-MODEMSTATE";
    report.lines.modem = opening.channel->modem_lines();
    if (!report.lines.modem) report.lines.not_read = "the connection was lost";
}

}  // namespace talverin::ports
