#include "device_line/serve_pc.h"

#include <poll.h>
#include <time.h>

#include <array>
#include <cerrno>

#include "device_line/line_io.h"
#include "device_line/pc_modem_control.h"

namespace talverin {
namespace {

// The model's answers, onto the line.
class LineAnswers final : public SerialLines {
public:
    LineAnswers(DeviceLine& line, const StopPipe& stop) : line_(line), stop_(stop) {}

    void drive_modem_status(bool cts, bool dsr) override { line_.show(cts, dsr); }
    void send_to_pc(std::uint8_t byte) override {
        if (lost_) return;
        lost_ = line_.write_data(byte, stop_.fd()) == WriteResult::LOST;
    }
    bool lost() const { return lost_; }

private:
    DeviceLine& line_;
    const StopPipe& stop_;
    bool lost_ = false;
};

timespec timespec_of(Nanos span) {
    return timespec{static_cast<time_t>(span / 1'000'000'000), static_cast<long>(span % 1'000'000'000)};
}

}  // namespace

bool transfer_over(const CardAssembler& card) {
    if (card.complete()) return true;
    const ReceivedUnit* last = card.recent_unit(0);
    const ReceivedUnit* before = card.recent_unit(1);
    if (last == nullptr || before == nullptr) return false;
    return last->finished && last->terminator == UNIT_EOT && before->finished && before->terminator == UNIT_EOT;
}

namespace {

// Tells the model what the PC's lines now say; true when they say the PC
// has hung up: DTR fell once the opening had begun. A PC that puts back a
// recorded MCR without DTR does so before its first ENQ.
bool look_at_lines(DeviceLine& line, PcModemControl& modem, CardWriter& model) {
    const auto lines = line.pc_lines();
    if (!lines) return false;
    const bool had_dtr = modem.pc_dtr();
    const unsigned enqs = model.enqs_seen();
    if (const auto mcr = modem.lines_seen(*lines)) model.modem_control_written(*mcr);
    return had_dtr && !modem.pc_dtr() && enqs > 0;
}

ServeEnd ended_early(const CardWriter& model) {
    return transfer_over(model.card()) ? ServeEnd::TRANSFER_OVER : ServeEnd::HUNG_UP;
}

}  // namespace

ServeEnd serve_pc(DeviceLine& line, CardWriter& model, ModelClock& clock, const StopPipe& stop) {
    LineAnswers answers(line, stop);
    model.connect_serial(answers);
    std::optional<PcModemControl> modem;
    if (line.pc_lines()) {
        modem.emplace();
        // Nothing shown until the PC calls.
        line.show(false, false);
    } else {
        model.modem_control_written(PcModemControl::CALL);
        model.modem_control_written(PcModemControl::RTS_DROPPED);
    }

    std::array<std::uint8_t, 256> chunk{};
    for (;;) {
        const Nanos now = monotonic_now();
        clock.run_due(model, now);
        if (transfer_over(model.card()) && !model.ticks_to_next_action()) return ServeEnd::TRANSFER_OVER;
        if (answers.lost()) return ended_early(model);
        if (stop.requested()) return ServeEnd::STOPPED;

        std::optional<Nanos> wait = clock.wait_before_next(model, now);
        const Nanos line_poll = model.link_open() ? LINE_POLL_OPEN : LINE_POLL;
        if (modem && line.lines_polled() && (!wait || *wait > line_poll)) wait = line_poll;
        if (line.data_held()) wait = 0;
        pollfd ready[2] = {{line.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const timespec timeout = timespec_of(wait.value_or(0));
        if (ppoll(ready, 2, wait ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return ServeEnd::HUNG_UP;
        const bool input = (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        clock.run_due(model, monotonic_now());

        // The lines as they stand now, before the bytes that are waiting: a
        // change the PC made before it sent them reaches the model first.
        // Nothing can follow a hang-up, so every byte still waiting came
        // before it and is taken in first.
        const bool hung_up = modem && look_at_lines(line, *modem, model);
        if (!input && !hung_up && !line.data_held()) continue;
        for (;;) {
            const InputRead got = line.read_data(chunk.data(), chunk.size());
            if (got.result == InputResult::LOST) return ended_early(model);
            // Every byte of one read was there before anything answered it,
            // so the model hears them all before its next tick.
            for (std::size_t i = 0; i < got.count; ++i) model.byte_from_pc(chunk[i], line.data_format());
            if (!hung_up) break;
            if (got.result == InputResult::NOTHING) return ended_early(model);
        }
    }
}

}  // namespace talverin
