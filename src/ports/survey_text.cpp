#include "ports/survey_text.h"

#include <cstdio>

#include "ports/line_states.h"
#include "ports/survey_texts.h"
#include "text/shown_bytes.h"

namespace talverin::ports {
namespace {

constexpr const char* INDENT = "  ";

// Two digits at least, in capitals: 10 gives 0x0A and 223 gives 0xDF. The mask keeps the result to
// four characters, well within the buffer.
std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The reason is returned unescaped; the caller has to escape it, as slot_text does.
std::string state_text(const SlotReport& report) {
    switch (report.state) {
        case SlotState::EMPTY:
            return "empty";
        case SlotState::ABSENT:
            return "absent: " + report.reason;
        case SlotState::LOCKED:
            return LOCKED_STATE;
        case SlotState::PRESENT:
            return "present";
    }
    return {};
}

}  // namespace

std::string lines_text(const SlotReport& report) {
    if (report.state != SlotState::PRESENT) return {};
    const LineReading& lines = report.lines;
    if (lines.modem) {
        std::string text = "lines (" + shown_bytes(lines.from) + "):";
        // The separators below rely on the order of these states: four lines of the far end, then
        // this end's. Index 4 gets the semicolon, as in "RI off; DTR on".
        const auto states = serial_line_states(*lines.modem);
        for (std::size_t i = 0; i < states.size(); ++i) {
            // The far end's lines, then this end's.
            text += i == 0 ? " " : i == 4 ? "; " : ", ";
            text += std::string(states[i].name) + " " + std::string(serial_word(states[i].on));
        }
        return text;
    }
    if (lines.status) {
        std::string text = "lines (" + shown_bytes(lines.from) + " " + hex_byte(*lines.status) + "):";
        const auto states = parallel_line_states(*lines.status);
        for (std::size_t i = 0; i < states.size(); ++i) {
            text += i == 0 ? " " : ", ";
            text += std::string(states[i].name) + " " + std::string(parallel_word(states[i].on));
        }
        return text;
    }
    // A present slot with neither reading still gets a line, so the user sees why.
    return "lines not read: " + shown_bytes(lines.not_read);
}

std::string slot_text(const SlotReport& report) {
    const PortSlotSetting& setting = report.setting;
    std::string text = setting.name + ": " + (setting.path ? shown_bytes(*setting.path) : "none") +
                       (setting.from_environment ? " (from " + setting.variable + ")" : " (default)") + "\n";
    // A fact's words are this program's, or name what the host gave: a
    // name, a path, what a kernel file says. Those are bytes, shown escaped.
    const auto fact = [&text](const std::string& line) { text += INDENT + shown_bytes(line) + "\n"; };
    // The state comes first, and the facts after it appear only where they are known, so a block's
    // length varies.
    fact(state_text(report));
    for (const PortHolder& holder : report.holders) fact(holder_text(holder));
    for (const std::string& note : report.notes) fact("note: " + note);
    if (!report.hint.empty()) fact("hint: " + report.hint);
    if (!report.driver.empty()) fact("driver: " + report.driver);
    if (report.low_latency) fact(std::string("low latency: ") + (*report.low_latency ? "on" : "off"));
    if (report.rx_trig_bytes) {
        fact("receive FIFO trigger: " + std::to_string(*report.rx_trig_bytes) +
             (*report.rx_trig_bytes == 1 ? " byte" : " bytes"));
    }
    if (report.latency_timer_ms) fact("latency timer: " + std::to_string(*report.latency_timer_ms) + " ms");
    const std::string lines = lines_text(report);
    // Empty for a slot that is not present, which then gets no line at all. The text is already
    // escaped, so it is appended directly.
    if (!lines.empty()) text += INDENT + lines + "\n";
    return text;
}

std::string survey_text(const std::vector<SurveyedSlot>& slots) {
    std::string text;
    for (const SurveyedSlot& slot : slots) {
        // Each block ends with its own newline, so one more makes the blank line between blocks,
        // with none before the first or after the last.
        if (!text.empty()) text += "\n";
        text += slot_text(slot.report);
    }
    return text;
}

}  // namespace talverin::ports
