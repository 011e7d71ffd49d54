#pragma once
// Puts the card image together from the units the device receives, and
// checks that they come as one card image is sent: for every file a
// placement record and its data, then the table's placement record, the
// table and the image totals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/unit_parser.h"

namespace talverin {

// One unit as the device received it. An unfinished unit has no terminator.
struct ReceivedUnit {
    std::uint32_t length = 0;
    std::uint32_t data_received = 0;
    bool finished = false;
    bool sum_ok = false;
    std::uint8_t terminator = 0;
};

using ViolationHandler = std::function<void(const std::string& what)>;

class CardAssembler final : public UnitSink {
public:
    // A card's table holds at most 1,024 entries, so a card comes in at
    // most a placement record and data for each and three units more.
    static constexpr std::size_t MOST_UNITS_OF_A_CARD = 2 * 1024 + 3;
    // Units kept in full: every unit of a sound card. Later ones are
    // counted, and the latest two kept, so that a PC that sends on and on
    // costs the device nothing more.
    static constexpr std::size_t MOST_UNITS_KEPT = MOST_UNITS_OF_A_CARD;

    // Image offsets at or beyond `capacity` are refused, so a wild
    // placement record cannot make the device claim unbounded memory. The
    // image's memory is taken for the whole capacity at once: only what is
    // written of it is ever touched, and the image never moves while it
    // grows, so it never stands in memory twice.
    explicit CardAssembler(std::size_t capacity);
    // The parser counts into the units it holds.
    CardAssembler(const CardAssembler&) = delete;
    CardAssembler& operator=(const CardAssembler&) = delete;

    UnitTarget unit_begun(std::uint32_t length) override;
    void unit_ended(bool sum_ok, std::uint8_t terminator,
                    const std::array<std::uint8_t, 8>& head) override;

    void set_violation_handler(ViolationHandler handler) { on_violation_ = std::move(handler); }
    // At most one: the first fault refuses the card.
    const std::vector<std::string>& violations() const { return violations_; }
    // The first MOST_UNITS_KEPT units received.
    const std::vector<ReceivedUnit>& units() const { return units_; }
    // Every unit begun, kept or not.
    std::uint64_t unit_count() const { return unit_count_; }
    // The latest unit (`back` 0) or the one before it (1), kept or not;
    // null when there is no such unit.
    const ReceivedUnit* recent_unit(std::size_t back = 0) const;
    // The totals unit has arrived and every check held.
    bool complete() const { return stage_ == Stage::COMPLETE; }
    // Why the card is not complete, in a few words; empty when it is.
    std::string missing() const;

    // The image as assembled: every byte up to the totals' image_end once
    // complete, else up to the furthest byte received, not to where an
    // unfinished unit would have ended. The header holds only the totals;
    // the device never receives the rest of it. Valid until the next byte.
    std::span<const std::uint8_t> image() const;

private:
    enum class Stage : std::uint8_t { PLACEMENT, DATA, TOTALS, COMPLETE, FAILED };

    void violation(const std::string& what);
    // "unit N", N the latest unit's number.
    std::string latest_unit() const;
    // The latest unit's count only: its data goes nowhere.
    UnitTarget count_only();

    std::size_t capacity_;
    Stage stage_ = Stage::PLACEMENT;
    std::vector<ReceivedUnit> units_;
    // The units beyond those kept, the latest two by their number's parity.
    std::array<ReceivedUnit, 2> unkept_{};
    std::uint64_t unit_count_ = 0;
    ReceivedUnit* latest_ = nullptr;
    // Sized to the end of every data unit begun, so a unit's bytes land in
    // place as they arrive; what was received ends at received_end_, or
    // further inside the data unit still open.
    std::vector<std::uint8_t> image_;
    std::size_t received_end_ = 0;
    std::optional<std::size_t> open_data_offset_;
    std::vector<std::string> violations_;
    ViolationHandler on_violation_;

    std::uint64_t refused_unit_ = 0;  // the unit of the first violation
    std::uint32_t placement_offset_ = 0;
    std::uint32_t placement_size_ = 0;
    std::optional<std::uint32_t> first_file_offset_;
    std::uint32_t files_end_ = 0;
    std::optional<std::uint32_t> table_offset_;
    std::uint32_t table_length_ = 0;
};

}  // namespace talverin
