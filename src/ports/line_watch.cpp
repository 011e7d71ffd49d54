/*
 * Shows the slots once, then polls their readers and writes only when a reading differs from the
 * one kept in the slot's report. That report is both the memory for the comparison and the source
 * of the text.
 */
#include "ports/line_watch.h"

#include <string>

#include "ports/survey_text.h"

namespace talverin::ports {
namespace {

constexpr const char* HOME = "\x1b[H";
constexpr const char* CLEAR_SCREEN = "\x1b[2J";
constexpr const char* CLEAR_TO_LINE_END = "\x1b[K";
constexpr const char* CLEAR_TO_SCREEN_END = "\x1b[J";
constexpr const char* HEADER = "talverin-ports: the lines, read 10 times a second; Ctrl-C ends\n\n";

// Each line is cleared to its end, so what a longer text left is gone.
void draw(std::ostream& out, const std::vector<SurveyedSlot>& slots) {
    const std::string text = HEADER + survey_text(slots);
    // The cursor goes home without a clear, so the new text covers the old one in place instead of
    // blanking the screen first.
    out << HOME;
    for (const char c : text) {
        if (c == '\n') out << CLEAR_TO_LINE_END;
        out << c;
    }
    out << CLEAR_TO_SCREEN_END << std::flush;
}

}  // namespace

void watch_lines(std::vector<SurveyedSlot>& slots, std::ostream& out, bool terminal, const WatchSeams& seams) {
    if (terminal) {
        out << CLEAR_SCREEN;
        draw(out, slots);
    } else {
        out << survey_text(slots) << std::flush;
    }
    while (!seams.stopped()) {
        seams.sleep(WATCH_INTERVAL);
        // The sleep may have ended early because of a signal, so this is asked again before any
        // port is read.
        if (seams.stopped()) break;
        bool changed = false;
        for (SurveyedSlot& slot : slots) {
            // A slot without a reader keeps the lines the survey gave it.
            if (!slot.reader) continue;
            LineReading reading = slot.reader->read();
            if (reading == slot.report.lines) continue;
            // Stored before lines_text is called, since that builds its text from the report.
            slot.report.lines = std::move(reading);
            changed = true;
            if (!terminal) out << slot.report.setting.name << " " << lines_text(slot.report) << "\n";
        }
        if (!changed) continue;
        if (terminal) {
            draw(out, slots);
        } else {
            out << std::flush;
        }
    }
    if (terminal) out << "\n" << std::flush;
}

}  // namespace talverin::ports
