/*
 * Plays the card writer's end of either cable. Lines and bytes from the PC move phase_ from IDLE
 * through detection to OPEN, after which each byte goes through take() to the parser and gets an
 * answer. Answers are not given at once: later() queues them with a due time and run_due()
 * performs them, unless the lines accept the answer to make it themselves. line_high_ and
 * answer_owed_ keep the parallel handshake, credits_ the serial one.
 */
#include "device/card_writer.h"

#include <stdexcept>

namespace talverin {
namespace {

constexpr std::uint8_t DETECT_DATA = 0x5B;
constexpr std::uint8_t OPEN_CONTROL = 0xCD;
constexpr std::uint8_t STATUS_ACK = 0x40;
constexpr std::uint8_t STATUS_ERROR = 0x08;
constexpr std::uint8_t MCR_CALL = 0x0B;     // DTR, RTS, OUT2
constexpr std::uint8_t MCR_RTS_DROPPED = 0x09;

}  // namespace

CardWriter::CardWriter(CardWriterConfig config)
    : config_(std::move(config)),
      answer_mask_(config_.line == AnswerLine::ACK ? STATUS_ACK : STATUS_ERROR),
      parser_(assembler_),
      assembler_(config_.capacity) {
    // perform() sends all the strays with each serial answer, so their number is bounded here.
    if (config_.stray_bytes.size() > MOST_STRAY_BYTES) throw std::invalid_argument("too many stray bytes");
    assembler_.set_violation_handler([this](const std::string& what) { note_violation(what); });
}

void CardWriter::connect_parallel(ParallelStatusLines& lines) { parallel_ = &lines; }
void CardWriter::connect_serial(SerialLines& lines) { serial_ = &lines; }

void CardWriter::note_violation(const std::string& what) {
    // Counts on after the list is full, so memory stays bounded and the total stays right.
    ++violation_count_;
    if (violations_.size() < MOST_VIOLATIONS_KEPT) violations_.push_back(what);
    if (on_violation_) on_violation_(what);
}

bool CardWriter::answers_after(std::uint64_t count) const {
    // With a stall after 3, bytes 1 and 2 are answered and the third is not, as take() has counted
    // the byte by then. A stall after 0 withholds even the ACK that opens a serial link.
    return !config_.stall_after_bytes || count < *config_.stall_after_bytes;
}

void CardWriter::owed_too_many() {
    note_violation("more answers owed at once than the device keeps: the PC wrote on without waiting");
}

void CardWriter::strobed_too_soon() {
    note_violation("STROBE changed before the previous byte was answered");
}

// Every act gets the same delay, so the ring is in order of due time and its head is the next one.
// The index mask needs MOST_PENDING to be a power of two. When the ring is full the act is dropped
// and noted as a violation.
void CardWriter::later(Act act, std::uint8_t a, std::uint8_t b) {
    // The answer the lines make holds a place, as it would in the ring.
    if (pending_count_ + (lines_answer_waits() ? 1 : 0) == MOST_PENDING) return owed_too_many();
    const std::uint64_t due = now() + config_.answer_delay;
    pending_[(pending_head_ + pending_count_) & (MOST_PENDING - 1)] = Action{due, act, a, b};
    ++pending_count_;
    due_at(due);
}

std::uint64_t CardWriter::next_due() const {
    return pending_count_ == 0 ? StepClock::NEVER : clock_step(pending_[pending_head_].due);
}

std::uint64_t CardWriter::run_due() {
    const std::uint64_t time = now();
    while (pending_count_ != 0) {
        // Field by field: later() stored them so, and one wide load of them
        // would wait for those stores to drain.
        const Action& head = pending_[pending_head_];
        const std::uint64_t due = head.due;
        if (due > time) return clock_step(due);
        const Act act = head.act;
        const std::uint8_t a = head.a;
        const std::uint8_t b = head.b;
        // Taken off the ring before it is performed, so that whatever the act calls finds its
        // place free and may queue more.
        pending_head_ = (pending_head_ + 1) & (MOST_PENDING - 1);
        --pending_count_;
        if (act == Act::TOGGLE) {
            // The answer to every byte on a parallel cable: kept off perform()'s switch.
            line_high_ = !line_high_;
            answer_owed_ = false;
            parallel_->drive_status(answer_mask_, line_high_);
        } else {
            perform(act, a, b);
        }
    }
    return StepClock::NEVER;
}

void CardWriter::perform(Act act, std::uint8_t a, std::uint8_t b) {
    switch (act) {
    // Leaves answer_owed_ alone: this is the first half of detection, not the answer to a byte.
    case Act::STATUS_LOW:
        line_high_ = false;
        parallel_->drive_status(answer_mask_, false);
        return;
    case Act::STATUS_HIGH:
        line_high_ = true;
        answer_owed_ = false;
        parallel_->drive_status(answer_mask_, true);
        return;
    case Act::TOGGLE:
        line_high_ = !line_high_;
        answer_owed_ = false;
        parallel_->drive_status(answer_mask_, line_high_);
        return;
    case Act::MODEM:
        serial_->drive_modem_status(a != 0, b != 0);
        return;
    case Act::ANSWER:
        // Strays go ahead of the answer, so the PC has to read past them.
        for (const std::uint8_t stray : config_.stray_bytes) serial_->send_to_pc(stray);
        serial_->send_to_pc(a);
        // The credit is given when the ACK is sent, not when it is queued; a byte sent before that
        // is one the PC did not wait for.
        if (b != 0) ++credits_;
        return;
    case Act::OPENED:
        link_open_ = true;
        // Count 0 tells the observer that the link is open, before any byte.
        if (on_byte_) on_byte_(0);
        return;
    }
}


void CardWriter::keep_on_wire(std::uint8_t byte) { wire_.push_back(byte); }

// Calls on_byte_ unchecked; take() has tested it.
void CardWriter::tell_byte_observer() { on_byte_(bytes_received_); }

// Parallel cable.

inline void CardWriter::take(std::uint8_t byte, std::uint64_t& time) {
    // Counted first, so the observer and answers_after() both include this byte.
    ++bytes_received_;
    if (config_.keep_wire) keep_on_wire(byte);
    if (config_.check_units) parser_.feed(byte);
    if (on_byte_) {
        tell_byte_observer();
        // The observer may have let the clock move on, and the answer's delay runs from the time
        // after it.
        time = now();
    }
}

// Detection needs the data and control patterns together, and the PC may write either last, so
// control_changed() makes the same test. Data other than the pattern while answering takes the
// line back up and ends the attempt.
void CardWriter::detection_data_written() {
    if (phase_ == Phase::IDLE && control_ == DETECT_CONTROL && data_ == DETECT_DATA) {
        later(Act::STATUS_LOW);
        phase_ = Phase::ANSWERING;
    } else if (phase_ == Phase::ANSWERING && data_ != DETECT_DATA) {
        later(Act::STATUS_HIGH);
        phase_ = Phase::IDLE;
    }
}

void CardWriter::strobed() {
    std::uint64_t time = now();
    // answer_owed_ covers an answer still in the ring, answer_on_lines_at_ one handed to the
    // lines. The byte is taken even when it came too soon.
    if (answer_owed_ || time < answer_on_lines_at_) {
        strobed_too_soon();
        time = now();
    }
    take(data_, time);
    if (answers_after(bytes_received_)) answer_strobe(time);
}

inline void CardWriter::answer_strobe(std::uint64_t time) {
    const std::uint64_t due = time + config_.answer_delay;
    // Only with the ring empty, so that the lines' answer comes first; and
    // only when due after a read, which is when the lines make it.
    if (pending_count_ == 0 && config_.answer_delay != 0 && parallel_->drive_status_at(answer_mask_, !line_high_, clock_step(due))) {
        // Flipped now although the line changes only at due, so that the next answer is worked out
        // from the level this one leaves. From a high line, the first byte is answered low and the
        // second high.
        line_high_ = !line_high_;
        answer_on_lines_at_ = due;
        return;
    }
    answer_owed_ = true;
    later(Act::TOGGLE);
}

void CardWriter::control_changed() {
    switch (phase_) {
    case Phase::IDLE:
        if (control_ == DETECT_CONTROL && data_ == DETECT_DATA) {
            later(Act::STATUS_LOW);
            phase_ = Phase::ANSWERING;
        }
        return;
    case Phase::ANSWERING:
        if (control_ == OPEN_CONTROL) {
            // The rise to high is owed to the PC, so a strobe before it counts as too soon. OPENED
            // is queued behind it with the same delay and so comes after it.
            answer_owed_ = true;
            later(Act::STATUS_HIGH);
            later(Act::OPENED);
            phase_ = Phase::OPEN;
        } else if (control_ != DETECT_CONTROL) {
            later(Act::STATUS_HIGH);
            phase_ = Phase::IDLE;
        }
        return;
    case Phase::OPEN:
        phase_ = Phase::CLOSED;  // the PC has let go of the port
        return;
    case Phase::ESC_SENT:
    case Phase::CLOSED:
        return;
    }
}

// Serial cable.

void CardWriter::modem_control_written(std::uint8_t mcr) {
    // A call raises CTS and DSR; dropping RTS then lowers DSR and clears called_, which is what
    // lets byte_before_open() accept an ENQ. With never_drop_dsr set, called_ stays true and the
    // ENQs go unheard. Once ESC has been queued, modem control no longer matters.
    if (phase_ == Phase::IDLE) {
        if (mcr == MCR_CALL) {
            later(Act::MODEM, 1, 1);
            called_ = true;
            phase_ = Phase::ANSWERING;
        }
        return;
    }
    if (phase_ != Phase::ANSWERING) return;
    if (called_) {
        if (mcr == MCR_RTS_DROPPED) {
            if (!config_.never_drop_dsr) {
                later(Act::MODEM, 1, 0);
                called_ = false;
            }
        } else if (mcr != MCR_CALL) {
            later(Act::MODEM, 0, 0);
            called_ = false;
            phase_ = Phase::IDLE;
        }
    } else if (mcr == MCR_CALL) {
        // The PC gave up on the answer and calls again.
        later(Act::MODEM, 1, 1);
        called_ = true;
    }
}

void CardWriter::answer(std::uint8_t byte) {
    // Only an ACK entitles the PC to another byte; an ESC carries no credit.
    later(Act::ANSWER, byte, byte == ACK ? 1 : 0);
}

void CardWriter::wrong_format() { note_violation("a byte arrived at other line settings than 38400 8N1"); }

void CardWriter::byte_without_ack() { note_violation("a byte arrived without an ACK for it"); }

void CardWriter::byte_from_pc(std::uint8_t byte, SerialFormat format) {
    if (phase_ != Phase::OPEN) return byte_before_open(byte, format);
    if (format != LINK_FORMAT) wrong_format();
    std::uint64_t time = now();
    // An ACK handed to the lines is noted in lines_credit_, not in credits_, so this comes before
    // credits_ is tested.
    take_lines_credit(time);
    if (credits_ == 0) {
        byte_without_ack();
        time = now();
    } else {
        --credits_;
    }
    // A byte with wrong settings or no credit is still taken and answered, so the transfer goes on
    // after the violation.
    take(byte, time);
    if (answers_after(bytes_received_)) answer_byte(time);
}

void CardWriter::byte_before_open(std::uint8_t byte, SerialFormat format) {
    switch (phase_) {
    case Phase::IDLE:
    case Phase::CLOSED:
    case Phase::OPEN:
        return;
    case Phase::ANSWERING:
        // Bytes at another speed or framing reach the device as noise.
        if (called_ || byte != ENQ || format != LINK_FORMAT) return;
        // With ignore_enqs at 2, the first two ENQs pass in silence and the third gets the ESC.
        if (++enqs_seen_ <= config_.ignore_enqs) return;
        answer(ESC);
        phase_ = Phase::ESC_SENT;
        return;
    case Phase::ESC_SENT:
        if (format == LINK_FORMAT && byte == ENQ) {
            // The PC's window ran out before the ESC reached it.
            ++enqs_seen_;
            answer(ESC);
        } else if (format == LINK_FORMAT && byte == ACK) {
            phase_ = Phase::OPEN;
            link_open_ = true;
            if (on_byte_) on_byte_(0);
            // This ACK brings the first credit, which pays for the first data byte.
            if (answers_after(0)) answer(ACK);
        } else {
            note_violation("ESC was answered with something other than ACK");
        }
        return;
    }
}

inline void CardWriter::answer_byte(std::uint64_t time) {
    const std::uint64_t due = time + config_.answer_delay;
    // As answer_strobe(); strays go before the ACK, so only without them.
    if (pending_count_ == 0 && config_.answer_delay != 0 && config_.stray_bytes.empty() && !lines_credit_ &&
        serial_->send_to_pc_at(ACK, clock_step(due))) {
        lines_credit_ = true;
        answer_on_lines_at_ = due;
        return;
    }
    answer(ACK);
}

}  // namespace talverin
