#include "platform/linux/host_progress.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace talverin {
namespace {

constexpr char SAVE_CURSOR[] = "\x1b" "7";
constexpr char RESTORE_CURSOR[] = "\x1b" "8";
constexpr char ERASE_TO_END[] = "\x1b[K";
// Below this the line would say too little to be worth drawing.
constexpr unsigned NARROWEST = 12;
constexpr unsigned ASSUMED_WIDTH = 80;

// Formatted into fixed buffers: GCC 12 at -O3 takes joined std::strings
// for overlapping copies (a bogus -Wrestrict).
std::string grouped(std::uint64_t value) {
    char reversed[32];
    std::size_t length = 0;
    for (unsigned digits = 0; digits == 0 || value != 0; ++digits, value /= 10) {
        if (digits != 0 && digits % 3 == 0) reversed[length++] = ',';
        reversed[length++] = static_cast<char>('0' + value % 10);
    }
    return std::string(std::make_reverse_iterator(reversed + length), std::make_reverse_iterator(reversed));
}

std::string clock_text(std::uint64_t seconds) {
    char text[32];
    const auto hours = static_cast<unsigned long long>(seconds / 3600);
    const auto minutes = static_cast<unsigned long long>(seconds / 60 % 60);
    const auto rest = static_cast<unsigned long long>(seconds % 60);
    if (hours != 0) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", hours, minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", minutes, rest);
    }
    return text;
}

std::string seconds_text(std::chrono::milliseconds span) {
    char text[32];
    const auto tenths = static_cast<long long>(span.count() / 100);
    if (tenths % 10 != 0) {
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    } else {
        std::snprintf(text, sizeof text, "%lld s", tenths / 10);
    }
    return text;
}

}  // namespace

// Forwards to the stream's own buffer, hiding the status line first.
class HostProgress::Guard final : public std::streambuf {
public:
    Guard(HostProgress& owner, std::ostream& stream)
        : owner_(owner), stream_(stream), original_(stream.rdbuf(this)) {}
    ~Guard() override { stream_.rdbuf(original_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        owner_.hide();
        return original_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        owner_.hide();
        return original_->sputn(text, count);
    }
    int sync() override { return original_->pubsync(); }

private:
    HostProgress& owner_;
    std::ostream& stream_;
    std::streambuf* original_;
};

HostProgress::HostProgress(std::ostream& err, ProgressSettings settings, PortsTried ports_tried, Width width,
                           NowFunction now)
    : err_(err), raw_(err.rdbuf()), settings_(settings), ports_tried_(std::move(ports_tried)), width_(std::move(width)),
      now_(now) {}

HostProgress::~HostProgress() {
    hide();
    guard_.reset();
}

void HostProgress::guard(std::ostream& stream) {
    guard_ = std::make_unique<Guard>(*this, stream);
}

void HostProgress::write(const std::string& bytes) {
    raw_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    raw_->pubsync();
}

void HostProgress::notice(const std::string& line) {
    hide();
    // Through what stands in front of stderr, as every other line there:
    // the console's text comes first.
    err_ << line << '\n' << std::flush;
}

void HostProgress::detecting() {
    phase_ = Phase::DETECTING;
    phase_since_ = now_();
}

void HostProgress::link_open() {
    phase_ = Phase::SENDING;
    phase_since_ = last_move_ = now_();
}

void HostProgress::image(std::uint64_t image_end) {
    image_end_ = image_end;
}

void HostProgress::unit_begun() {
    ++units_;
    if (data_open_) placed_done_ += unit_size_;
    data_open_ = data_next_;
    data_next_ = false;
    unit_sent_ = 0;
    ++moves_;
}

void HostProgress::placing(std::uint32_t offset, std::uint32_t size, const char* file) {
    data_next_ = true;
    unit_offset_ = offset;
    unit_size_ = size;
    unit_file_ = file != nullptr ? file : "";
}

void HostProgress::unit_bytes(std::uint32_t sent) {
    if (data_open_) unit_sent_ = sent;
    // The data path's share: a count. The time is looked at by poll, and
    // by the redraw only every few calls.
    ++moves_;
    if (settings_.status_line && moves_ % CALLS_PER_REDRAW_CHECK == 0) draw(now_(), false);
}

void HostProgress::done() {
    if (data_open_) placed_done_ += unit_size_;
    data_open_ = false;
    phase_ = Phase::DONE;
    // The last figures, once; the console's closing lines then hide them.
    draw(now_(), true);
}

std::uint64_t HostProgress::image_sent() const {
    // The reserved area and the header are whole once the totals are in.
    if (phase_ == Phase::DONE) return image_end_;
    return placed_done_ + (data_open_ ? unit_sent_ : 0);
}

void HostProgress::port_gone() {
    if (phase_ == Phase::SENDING) link_gone_ = true;
}

void HostProgress::poll() {
    const Clock::time_point now = now_();
    const std::uint64_t wire = wire_count_ ? wire_count_() : 0;
    if (moves_ != moves_seen_ || wire != wire_seen_) {
        moves_seen_ = moves_;
        wire_seen_ = wire;
        last_move_ = now;
        if (stall_noticed_) {
            stall_noticed_ = false;
            notice("talverin: the card writer is taking bytes again");
        }
    }
    if (phase_ == Phase::DETECTING && !detection_noticed_ &&
        now - phase_since_ >= settings_.detection_notice_after) {
        detection_noticed_ = true;
        notice(detection_notice());
    }
    if (phase_ == Phase::SENDING && !stall_noticed_ && !link_gone_ &&
        now - last_move_ >= settings_.stall_notice_after) {
        stall_noticed_ = true;
        std::string where = "unit " + std::to_string(units_);
        if (data_open_) {
            where += " (" + (unit_file_.empty() ? std::string("the directory table") : unit_file_) + ", " +
                     grouped(unit_sent_) + " of " + grouped(unit_size_) + " bytes, image offset " +
                     grouped(std::uint64_t{unit_offset_} + unit_sent_) + ")";
        }
        notice("talverin: the card writer has taken nothing for " + seconds_text(settings_.stall_notice_after) +
               ", at " + where + "; check the device and its cable; Ctrl-C stops");
    }
    draw(now, false);
}

std::string HostProgress::detection_notice() const {
    const std::string ports = ports_tried_ ? ports_tried_() : std::string();
    const std::string lineless = lineless_ports_ ? lineless_ports_() : std::string();
    std::string text = "talverin: no card writer has answered for " + seconds_text(settings_.detection_notice_after);
    if (ports.empty()) return text + ", and no port is present to try; Ctrl-C stops";
    text += " on " + ports + "; ";
    if (lineless == ports) {
        return text + (lineless.find(',') == std::string::npos ? "it has" : "they have") +
               " no modem lines (a pseudo-terminal), so no card writer can ever answer there; name the card "
               "writer's port with TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4; Ctrl-C stops";
    }
    text += "check that it is switched on and that its cable is in that port; ";
    if (!lineless.empty()) {
        text += lineless + " " + (lineless.find(',') == std::string::npos ? "has" : "have") +
                " no modem lines (a pseudo-terminal), so no card writer can ever answer there; ";
    }
    return text + "Ctrl-C stops";
}

double HostProgress::rate(Clock::time_point now) {
    const std::uint64_t sent = image_sent();
    if (samples_.empty() || now - samples_.back().first >= REDRAW_INTERVAL) samples_.emplace_back(now, sent);
    while (samples_.size() > 2 && now - samples_[1].first >= RATE_WINDOW) samples_.pop_front();
    const auto span = std::chrono::duration<double>(now - samples_.front().first).count();
    // Under a second of samples says little of the rate.
    if (span < 1.0) return 0;
    return static_cast<double>(sent - samples_.front().second) / span;
}

std::string HostProgress::status_text(std::uint64_t sent, std::uint64_t total, double bytes_per_second) {
    const std::uint64_t percent = total != 0 ? sent * 100 / total : 0;
    std::string text = std::to_string(percent) + "% " + grouped(sent) + " of " + grouped(total) + " bytes";
    if (bytes_per_second > 0 && sent < total) {
        const auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - sent) / bytes_per_second));
        text += ", " + grouped(static_cast<std::uint64_t>(bytes_per_second)) + " B/s, " + clock_text(left) + " left";
    }
    return text;
}

void HostProgress::draw(Clock::time_point now, bool forced) {
    const bool last = phase_ == Phase::DONE && !last_drawn_;
    if (!settings_.status_line || (phase_ != Phase::SENDING && !last)) return;
    if (last) last_drawn_ = true;
    const auto interval = settings_.terminal ? REDRAW_INTERVAL : std::chrono::milliseconds(LOG_INTERVAL);
    // A line hidden by the console comes back at the next chance.
    const bool hidden = settings_.terminal && !shown_;
    if (!forced && !hidden && last_draw_ != Clock::time_point{} && now - last_draw_ < interval) return;
    last_draw_ = now;
    std::string text = status_text(image_sent(), image_end_, rate(now));
    if (!settings_.terminal) {
        notice("talverin: " + text);
        return;
    }
    const unsigned width = width_ ? width_() : 0;
    const unsigned columns = width != 0 ? width : ASSUMED_WIDTH;
    const unsigned start = settings_.beside_console ? column_ + 1 : 0;
    // Never onto the next line: that would break the cursor's way back.
    if (start + NARROWEST >= columns) {
        hide();
        return;
    }
    if (text.size() > columns - start - 1) text.resize(columns - start - 1);
    if (settings_.beside_console) {
        write(std::string(SAVE_CURSOR) + " " + text + ERASE_TO_END + RESTORE_CURSOR);
    } else {
        write("\r" + text + ERASE_TO_END);
    }
    shown_ = true;
}

void HostProgress::hide() {
    if (!shown_) return;
    shown_ = false;
    write(settings_.beside_console ? std::string(ERASE_TO_END) : std::string("\r") + ERASE_TO_END);
}

void HostProgress::show(unsigned column) {
    // Drawn again at the next redraw, not at once: the console writes a
    // path a character at a time.
    column_ = column;
}

}  // namespace talverin
