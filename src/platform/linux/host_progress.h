#pragma once
// A transfer's progress on a host: a status line on stderr (bytes of the
// image sent and in all, the share, the rate over the last seconds, the
// time left), and notices, whatever stderr is, when detection finds nobody
// for a while or a device that was taking bytes stops. Both the hosted
// program and talverin-sim show it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/progress.h"
#include "platform/linux/status_line.h"

namespace talverin {

struct ProgressSettings {
    // The status line; without it only the notices are given.
    bool status_line = false;
    // stderr is a terminal: the line is redrawn in place. Otherwise (a log)
    // it is written out whole, at most once a LOG_INTERVAL.
    bool terminal = false;
    // stdout is that same terminal: the line stands behind the console's
    // cursor, on the console's own line.
    bool beside_console = false;
    std::chrono::milliseconds detection_notice_after{10'000};
    std::chrono::milliseconds stall_notice_after{5'000};
};

class HostProgress final : public Progress, public StatusLine {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();
    // The ports being tried, for the detection notice ("COM1 /dev/ttyUSB0,
    // LPT1 /dev/parport0"), or empty when none is present.
    using PortsTried = std::function<std::string()>;
    // The terminal's width in columns; 0 when unknown.
    using Width = std::function<unsigned()>;

    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{250};
    static constexpr std::chrono::milliseconds LOG_INTERVAL{10'000};
    static constexpr std::chrono::seconds RATE_WINDOW{5};
    static constexpr unsigned CALLS_PER_REDRAW_CHECK = 4;

    HostProgress(std::ostream& err, ProgressSettings settings, PortsTried ports_tried, Width width = {},
                 NowFunction now = &Clock::now);
    ~HostProgress() override;
    HostProgress(const HostProgress&) = delete;
    HostProgress& operator=(const HostProgress&) = delete;

    // The tried ports that have no modem lines, so that no card writer can
    // answer on them (pseudo-terminals), in the form of `ports_tried`.
    void set_lineless_ports(PortsTried lineless) { lineless_ports_ = std::move(lineless); }

    // A count that grows whenever the program writes to a port. The
    // program is told of units and of data only every PROGRESS_STEP bytes,
    // too seldom for a slow device; on the open link it writes a byte only
    // once the device has taken the one before, so this count shows the
    // device moving at every byte. Read only by poll, so the data path
    // pays no more than the platform's counter.
    using WireCount = std::function<std::uint64_t()>;
    void set_wire_count(WireCount count) { wire_count_ = std::move(count); }

    // The port of the open link has found its device gone and has said so:
    // the device takes nothing more, and a stall notice would send the
    // user to check a cable for it. None is given from then on. A port
    // gone before the link opened is not the link's.
    void port_gone();

    // Everything else written to `stream` (the notices on stderr) hides
    // the status line first; undone when this is destroyed.
    void guard(std::ostream& stream);

    void detecting() override;
    void link_open() override;
    void image(std::uint64_t image_end) override;
    void unit_begun() override;
    void placing(std::uint32_t offset, std::uint32_t size, const char* file) override;
    void unit_bytes(std::uint32_t sent) override;
    void done() override;

    void hide() override;
    void show(unsigned column) override;

    // Called now and then from the platform's waits, which the program
    // makes no other call from: the time-based notices and redraws.
    void poll();
    // A silence notice stands: detection has found nobody, or the device
    // has taken nothing, for the notice's while, and as of the last poll
    // nothing has answered or moved since.
    bool silence_noticed() const {
        return (phase_ == Phase::DETECTING && detection_noticed_) || (phase_ == Phase::SENDING && stall_noticed_);
    }

    // The status line's text for these figures (rate and time left only
    // once a rate is known).
    static std::string status_text(std::uint64_t sent, std::uint64_t total, double bytes_per_second);

private:
    class Guard;
    enum class Phase : std::uint8_t { IDLE, DETECTING, SENDING, DONE };

    std::uint64_t image_sent() const;
    std::string detection_notice() const;
    // A whole line on stderr, the status line hidden first.
    void notice(const std::string& line);
    void draw(Clock::time_point now, bool forced);
    double rate(Clock::time_point now);
    // The status line's own bytes, drawn where the cursor stands.
    void write(const std::string& bytes);

    std::ostream& err_;
    // stderr's buffer as it was when the progress was made, under whatever
    // is put in front of it later.
    std::streambuf* raw_;
    ProgressSettings settings_;
    PortsTried ports_tried_;
    PortsTried lineless_ports_;
    WireCount wire_count_;
    Width width_;
    NowFunction now_;
    std::unique_ptr<Guard> guard_;

    Phase phase_ = Phase::IDLE;
    Clock::time_point phase_since_{};
    bool detection_noticed_ = false;
    Clock::time_point last_move_{};
    bool stall_noticed_ = false;
    bool link_gone_ = false;
    // Counts what moved (units begun, data sent), seen by poll.
    std::uint64_t moves_ = 0;
    std::uint64_t moves_seen_ = 0;
    std::uint64_t wire_seen_ = 0;

    std::uint64_t image_end_ = 0;
    std::uint64_t placed_done_ = 0;  // data of the image units finished
    unsigned units_ = 0;
    bool data_next_ = false;
    bool data_open_ = false;
    std::uint32_t unit_offset_ = 0;
    std::uint32_t unit_size_ = 0;
    std::uint32_t unit_sent_ = 0;
    std::string unit_file_;

    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
    bool shown_ = false;  // drawn and not hidden
    bool last_drawn_ = false;
    unsigned column_ = 0;
    Clock::time_point last_draw_{};
};

}  // namespace talverin
