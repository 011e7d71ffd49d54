#include "ports/remote_survey.h"

#include <array>
#include <memory>

#include "platform/hosted/rfc2217_channel.h"
#include "ports/survey_ground.h"

namespace talverin::ports {
namespace {

constexpr const char* FROM_NOTIFICATIONS = "NOTIFY-MODEMSTATE";

// The lines as the server last told them. What the port receives is read
// and let go first: the server's notices wait behind it.
LineReading lines_of(Rfc2217Channel& channel) {
    std::array<std::uint8_t, 256> sink{};
    for (int looks = 0; looks < 4; ++looks) {
        if (channel.read_input(sink.data(), sink.size()).result != InputResult::GOT_BYTES) break;
    }
    LineReading reading;
    reading.from = FROM_NOTIFICATIONS;
    reading.modem = channel.modem_lines();
    if (!reading.modem) {
        const auto reason = channel.lost_reason();
        reading.from.clear();
        reading.not_read = "the connection was lost" + (reason ? ": " + *reason : std::string());
    }
    return reading;
}

// Holds the connection for as long as the lines are watched; the server's
// port is put back when it ends.
class RemoteLineReader final : public LineReader {
public:
    explicit RemoteLineReader(std::unique_ptr<Rfc2217Channel> channel) : channel_(std::move(channel)) {}
    LineReading read() override { return lines_of(*channel_); }

private:
    std::unique_ptr<Rfc2217Channel> channel_;
};

}  // namespace

std::unique_ptr<LineReader> survey_remote(const std::string& path, SlotReport& report) {
    Rfc2217Channel::Opening opening = Rfc2217Channel::open(path);
    if (!opening.channel) {
        mark_absent(report, opening.reason);
        return nullptr;
    }
    if (opening.outcome != Rfc2217Channel::Outcome::OPEN) {
        mark_absent(report, "unreachable: " + opening.reason);
        return nullptr;
    }
    report.state = SlotState::PRESENT;
    report.opened = true;
    report.driver = "rfc2217";
    report.notes.push_back("the server agreed to COM-PORT-OPTION");
    report.lines = lines_of(*opening.channel);
    return std::make_unique<RemoteLineReader>(std::move(opening.channel));
}

}  // namespace talverin::ports
