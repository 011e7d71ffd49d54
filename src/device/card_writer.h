#pragma once
// The card-writing device at the far end of a parallel or serial cable: it
// answers detection, opens the link, paces the PC byte by byte and hands
// what it receives to the card assembler.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "device/cable.h"
#include "device/card_assembler.h"
#include "device/step_clock.h"
#include "device/unit_parser.h"

namespace talverin {

enum class AnswerLine : std::uint8_t { ACK, ERROR };

struct CardWriterConfig {
    // The status line the device answers on, on a parallel cable.
    AnswerLine line = AnswerLine::ACK;
    // Port reads between anything the PC does and the device's reaction.
    unsigned answer_delay = 2;
    // The device takes this many bytes after the link opened and then stops
    // answering. On a parallel cable the opening itself lets the first byte
    // go, so at least one is taken.
    std::optional<std::uint64_t> stall_after_bytes;
    unsigned ignore_enqs = 0;
    // Shows CTS and DSR while called, but keeps DSR up when RTS drops.
    bool never_drop_dsr = false;
    // Sent to the PC before its ESC and before every ACK; at most
    // CardWriter::MOST_STRAY_BYTES.
    std::vector<std::uint8_t> stray_bytes;
    // Keep every byte received after the link opened.
    bool keep_wire = true;
    // Parse what arrives as transfer units of a card image.
    bool check_units = true;
    std::size_t capacity = std::size_t{64} << 20;
};

class CardWriter final : public ParallelListener, public SerialListener, public Clocked {
public:
    static constexpr std::uint8_t ENQ = 0x05;
    static constexpr std::uint8_t ACK = 0x06;
    static constexpr std::uint8_t ESC = 0x1B;
    static constexpr SerialFormat LINK_FORMAT{3, 0x03};  // 38400 baud, 8N1
    // Answers owed at once. A PC that waits for each answer before it
    // writes again is owed two or three; one that writes on regardless
    // gets a violation for each answer beyond these, which is dropped.
    static constexpr std::size_t MOST_PENDING = 64;
    static constexpr std::size_t MOST_STRAY_BYTES = 16;
    // Violations kept in words; later ones are counted only, so that a PC
    // that floods the device costs it no memory.
    static constexpr std::size_t MOST_VIOLATIONS_KEPT = 100;

    // Throws std::invalid_argument for more than MOST_STRAY_BYTES strays.
    explicit CardWriter(CardWriterConfig config = {});
    CardWriter(const CardWriter&) = delete;
    CardWriter& operator=(const CardWriter&) = delete;

    // Plugs the device into a port; it hangs on one cable only.
    void connect_parallel(ParallelStatusLines& lines);
    void connect_serial(SerialLines& lines);

    // The open link's paths for each byte are here, inline for a port that
    // calls them through this final type; the rest is out of line.
    void data_written(std::uint8_t data) override {
        data_ = data;
        if (phase_ == Phase::IDLE || phase_ == Phase::ANSWERING) detection_data_written();
    }
    void control_written(std::uint8_t control) override {
        const std::uint8_t before = control_;
        control_ = control;
        if (phase_ != Phase::OPEN || (control & ~STROBE) != DETECT_CONTROL) return control_changed();
        if (((before ^ control) & STROBE) != 0) strobed();
    }
    void byte_from_pc(std::uint8_t byte, SerialFormat format) override;
    void modem_control_written(std::uint8_t mcr) override;
    std::uint64_t next_due() const override;
    std::uint64_t run_due() override;

    // Called with 0 when the link opens and with the count after every byte
    // received from then on.
    void set_byte_observer(std::function<void(std::uint64_t)> observer) { on_byte_ = std::move(observer); }
    // Called with every violation as it is found, kept or not, once
    // violation_count() counts it.
    void set_violation_handler(ViolationHandler handler) { on_violation_ = std::move(handler); }

    bool link_open() const { return link_open_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    const std::vector<std::uint8_t>& wire() const { return wire_; }
    unsigned enqs_seen() const { return enqs_seen_; }
    // Ticks until the next thing the device has decided to do is done;
    // none when nothing is pending.
    std::optional<std::uint64_t> ticks_to_next_action() const {
        // The lines' answer was decided before anything in the ring.
        if (lines_answer_waits()) return answer_on_lines_at_ - now();
        if (pending_count_ == 0) return std::nullopt;
        const std::uint64_t due = pending_[pending_head_].due;
        return due > now() ? due - now() : 0;
    }
    const CardAssembler& card() const { return assembler_; }
    // The first MOST_VIOLATIONS_KEPT protocol faults, on the link itself
    // and in the units, in the order they were found.
    const std::vector<std::string>& violations() const { return violations_; }
    // Every violation found, kept or not.
    std::uint64_t violation_count() const { return violation_count_; }

private:
    static constexpr std::uint8_t DETECT_CONTROL = 0xCC;
    static constexpr std::uint8_t STROBE = 0x01;

    enum class Phase : std::uint8_t { IDLE, ANSWERING, ESC_SENT, OPEN, CLOSED };
    // ANSWER sends the strays, then its byte.
    enum class Act : std::uint8_t { STATUS_LOW, STATUS_HIGH, TOGGLE, MODEM, ANSWER, OPENED };
    struct Action {
        std::uint64_t due = 0;  // in its own time
        Act act = Act::OPENED;
        std::uint8_t a = 0;
        std::uint8_t b = 0;
    };

    void later(Act act, std::uint8_t a = 0, std::uint8_t b = 0);
    [[gnu::cold, gnu::noinline]] void owed_too_many();
    [[gnu::cold, gnu::noinline]] void strobed_too_soon();
    [[gnu::cold, gnu::noinline]] void wrong_format();
    [[gnu::cold, gnu::noinline]] void byte_without_ack();
    // A serial byte while the link is not open: calling, ESC and the ACK to it.
    [[gnu::noinline]] void byte_before_open(std::uint8_t byte, SerialFormat format);
    // Every control write but an open link's STROBE edge.
    void control_changed();
    void detection_data_written();
    // A byte latched by a STROBE edge on the open link.
    void strobed();
    void perform(Act act, std::uint8_t a, std::uint8_t b);
    // Inline in both cables' paths for each byte, which read the device's
    // time once: `time` is read again only after the byte observer ran.
    [[gnu::always_inline]] inline void take(std::uint8_t byte, std::uint64_t& time);
    // Off the path of a byte that neither is kept nor observed.
    [[gnu::noinline]] void keep_on_wire(std::uint8_t byte);
    [[gnu::noinline]] void tell_byte_observer();
    bool answers_after(std::uint64_t count) const;
    // An answer to a byte on a parallel cable, left to the lines when they
    // can make it themselves, else to the ring.
    [[gnu::always_inline]] inline void answer_strobe(std::uint64_t time);
    bool lines_answer_waits() const { return now() < answer_on_lines_at_; }
    void answer(std::uint8_t byte);
    // An ACK for the next byte on a serial cable, left to the lines when
    // they can send it themselves, else to the ring.
    [[gnu::always_inline]] inline void answer_byte(std::uint64_t time);
    // The credit of an ACK the lines sent, once sent.
    void take_lines_credit(std::uint64_t time) {
        if (!lines_credit_ || time < answer_on_lines_at_) return;
        lines_credit_ = false;
        ++credits_;
    }
    // Every violation passes here, the card assembler's too.
    void note_violation(const std::string& what);

    CardWriterConfig config_;
    // The status line the device answers on.
    std::uint8_t answer_mask_;
    ParallelStatusLines* parallel_ = nullptr;
    SerialLines* serial_ = nullptr;
    UnitParser parser_;
    CardAssembler assembler_;
    // Every action is due the same delay after it was decided, so they fall
    // due in the order they were decided.
    static_assert((MOST_PENDING & (MOST_PENDING - 1)) == 0, "a ring indexed by masking");
    std::array<Action, MOST_PENDING> pending_{};
    std::size_t pending_head_ = 0;
    std::size_t pending_count_ = 0;
    std::function<void(std::uint64_t)> on_byte_;
    ViolationHandler on_violation_;
    std::vector<std::string> violations_;
    std::uint64_t violation_count_ = 0;

    Phase phase_ = Phase::IDLE;
    bool link_open_ = false;
    std::uint64_t bytes_received_ = 0;
    std::vector<std::uint8_t> wire_;

    // Parallel cable.
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    bool line_high_ = true;
    bool answer_owed_ = false;
    // In its own time: until then an answer the lines make is owed.
    std::uint64_t answer_on_lines_at_ = 0;

    // Serial cable.
    bool called_ = false;
    unsigned enqs_seen_ = 0;
    unsigned credits_ = 0;
    bool lines_credit_ = false;
};

}  // namespace talverin
