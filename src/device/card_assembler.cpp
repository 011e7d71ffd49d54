/*
 * Rebuilds the card image from received units while checking their order. unit_begun judges a
 * unit's length and tells the parser where its bytes go; unit_ended judges the sum, terminator and
 * contents and moves the stage on. The stages run PLACEMENT, DATA and back for each file, then on
 * to TOTALS once the table has ended with EOT, then COMPLETE. Any fault leads to FAILED, after
 * which units are still counted but no longer checked or placed.
 */
#include "device/card_assembler.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace talverin {
namespace {

constexpr std::uint32_t PLACEMENT_LENGTH = 8;
constexpr std::uint32_t TOTALS_LENGTH = 6;
constexpr std::uint32_t HEADER_LENGTH = 32;
constexpr std::uint32_t TOTALS_IN_HEADER = 0x12;

// Lowest byte first: 20 00 01 00 gives 0x00010020. The casts come before the shifts so that a top
// byte of 0x80 or more is not shifted as a signed int.
std::uint32_t le32(const std::array<std::uint8_t, 8>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string hex(std::uint32_t value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 0xF;
        // Leading zeros are skipped, but the last digit is always written: 0x30 gives "0x30" and 0
        // gives "0x0".
        if (digit != 0 || started || shift == 0) {
            text += DIGITS[digit];
            started = true;
        }
    }
    return text;
}

}  // namespace

CardAssembler::CardAssembler(std::size_t capacity) : capacity_(capacity) {
    // Must cover all kept units, as latest_ and the parser's count pointer point into units_ and a
    // reallocation would leave them dangling.
    units_.reserve(MOST_UNITS_KEPT);
    try {
        image_.reserve(capacity_);
    } catch (const std::bad_alloc&) {
        // A system that will not promise that much: the image grows as
        // the units place it, as far as memory lets it.
    } catch (const std::length_error&) {
    }
}

std::string CardAssembler::latest_unit() const {
    std::string name = "unit ";
    name += std::to_string(unit_count_);
    return name;
}

const ReceivedUnit* CardAssembler::recent_unit(std::size_t back) const {
    // The second test also covers the start: with one unit begun, back 1 gives null.
    if (back > 1 || back >= unit_count_) return nullptr;
    const std::uint64_t index = unit_count_ - 1 - back;
    // The slot follows the unit's index, as in unit_begun. With 2,053 units begun, the latest has
    // index 2052 and lies in slot 0, the one before it has index 2051 and lies in slot 1.
    return index < units_.size() ? &units_[index] : &unkept_[index % 2];
}

void CardAssembler::violation(const std::string& what) {
    violations_.push_back(what);
    // Tested before the stage changes, so the number of the first refused unit stays.
    if (stage_ != Stage::FAILED) refused_unit_ = unit_count_;
    stage_ = Stage::FAILED;
    // Called last, so a handler that asks the assembler sees the failed state.
    if (on_violation_) on_violation_(what);
}

std::string CardAssembler::missing() const {
    if (stage_ == Stage::COMPLETE) return "";
    if (stage_ == Stage::FAILED) return "it refused unit " + std::to_string(refused_unit_);
    // Has to precede the use of latest_, which is null until a unit begins.
    if (unit_count_ == 0) return "no unit began";
    const ReceivedUnit& last = *latest_;
    const std::string last_number = std::to_string(unit_count_);
    if (!last.finished) {
        return "unit " + last_number + " is unfinished, " + std::to_string(last.data_received) + " of its " +
               std::to_string(last.length) + " data bytes arrived";
    }
    switch (stage_) {
    case Stage::PLACEMENT:
        return "the table and the totals never arrived";
    case Stage::DATA:
        return "the data that unit " + last_number + " places never arrived";
    case Stage::TOTALS:
        return "the totals never arrived";
    case Stage::COMPLETE:
    case Stage::FAILED:
        break;
    }
    return "";
}

std::span<const std::uint8_t> CardAssembler::image() const {
    if (stage_ == Stage::COMPLETE) return image_;
    std::size_t end = received_end_;
    const std::uint32_t open_received = open_data_offset_ ? latest_->data_received : 0;
    // Bytes of the open unit count only once some have arrived; otherwise an offset far into the
    // card would stretch the image over a gap with nothing received.
    if (open_received > 0) end = std::max(end, *open_data_offset_ + open_received);
    return std::span<const std::uint8_t>(image_).first(end);
}

// An empty span with a live count: the bytes are dropped, but data_received still grows, which
// missing() reports.
UnitTarget CardAssembler::count_only() { return UnitTarget{{}, &latest_->data_received}; }

UnitTarget CardAssembler::unit_begun(std::uint32_t length) {
    const ReceivedUnit begun{length, 0, false, false, 0};
    if (units_.size() < MOST_UNITS_KEPT) {
        // Reserved: the parser's count of the unit before stays where it was.
        units_.push_back(begun);
        latest_ = &units_.back();
    } else {
        // Overwrites the unit two back, so the latest two always survive.
        latest_ = &unkept_[unit_count_ % 2];
        *latest_ = begun;
    }
    ++unit_count_;
    switch (stage_) {
    case Stage::PLACEMENT:
        if (length != PLACEMENT_LENGTH) {
            violation(latest_unit() + " should be a placement record of 8 bytes, has " +
                      std::to_string(length));
        }
        return count_only();
    case Stage::DATA: {
        // placement_size_ comes from the placement record just before, so the data unit must match
        // it exactly.
        if (length != placement_size_) {
            violation(latest_unit() + " has " + std::to_string(length) +
                      " bytes, its placement record says " + std::to_string(placement_size_));
            return count_only();
        }
        // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and
        // pass.
        if (static_cast<std::uint64_t>(placement_offset_) + length > capacity_) {
            violation(latest_unit() + " ends beyond the card at " +
                      hex(placement_offset_) + " + " + std::to_string(length));
            return count_only();
        }
        const std::size_t end = placement_offset_ + static_cast<std::size_t>(length);
        // Grows only, filling new bytes with zero. The table arrives after the files but lies in
        // front of them, so its place is usually there already.
        if (image_.size() < end) image_.resize(end);
        open_data_offset_ = placement_offset_;
        // Nothing resizes the image again before the unit ends.
        return UnitTarget{std::span<std::uint8_t>(image_).subspan(placement_offset_, length),
                          &latest_->data_received};
    }
    case Stage::TOTALS:
        if (length != TOTALS_LENGTH) {
            violation(latest_unit() + " should be the 6-byte totals, has " +
                      std::to_string(length));
        }
        return count_only();
    case Stage::COMPLETE:
        violation("a unit arrived after the totals");
        return count_only();
    case Stage::FAILED:
        return count_only();
    }
    return count_only();
}

void CardAssembler::unit_ended(bool sum_ok, std::uint8_t terminator, const std::array<std::uint8_t, 8>& head) {
    ReceivedUnit& unit = *latest_;
    // Done before any check, so the bytes of a unit refused below still count as received. An
    // empty unit must not move the end to its offset.
    if (open_data_offset_ && unit.data_received > 0) {
        received_end_ = std::max(received_end_, *open_data_offset_ + unit.data_received);
    }
    open_data_offset_.reset();
    unit.finished = true;
    unit.sum_ok = sum_ok;
    unit.terminator = terminator;
    // A unit of wrong length has already failed in unit_begun, so the code below can read head as
    // a full record.
    if (stage_ == Stage::FAILED || stage_ == Stage::COMPLETE) return;
    if (!sum_ok) return violation(latest_unit() + ": the sum does not match its data");
    if (terminator != UNIT_ETB && terminator != UNIT_EOT) {
        return violation(latest_unit() + ": terminator " + hex(terminator) + " is neither ETB nor EOT");
    }
    switch (stage_) {
    case Stage::PLACEMENT:
        if (terminator != UNIT_ETB) return violation(latest_unit() + ": a placement record ends with ETB");
        placement_offset_ = le32(head, 0);
        placement_size_ = le32(head, 4);
        stage_ = Stage::DATA;
        return;
    case Stage::DATA:
        if (terminator == UNIT_ETB) {
            // Files must follow each other without a gap. The first sets the start: placed at 0x60
            // with 0x40 bytes, it makes files_end_ 0xA0, and the next has to begin there.
            const std::uint32_t expected = first_file_offset_ ? files_end_ : placement_offset_;
            if (placement_offset_ != expected) {
                return violation(latest_unit() + ": file data at " + hex(placement_offset_) + " leaves a gap or overlap; " +
                                 hex(expected) + " expected");
            }
            if (!first_file_offset_) first_file_offset_ = placement_offset_;
            files_end_ = placement_offset_ + placement_size_;
            stage_ = Stage::PLACEMENT;
            return;
        }
        // Only the table ends with EOT before the totals; it sits right
        // behind the header, which the reserved area may precede.
        if (placement_offset_ != HEADER_LENGTH && placement_offset_ != HEADER_LENGTH + 16) {
            return violation(latest_unit() + ": the table is placed at " + hex(placement_offset_) +
                             ", not behind the header");
        }
        table_offset_ = placement_offset_;
        table_length_ = placement_size_;
        stage_ = Stage::TOTALS;
        return;
    case Stage::TOTALS: {
        if (terminator != UNIT_EOT) return violation(latest_unit() + ": the totals end with EOT");
        // The totals are a 16-bit data_start followed by a 32-bit image_end.
        const std::uint32_t data_start = static_cast<std::uint32_t>(head[0] | head[1] << 8);
        const std::uint32_t image_end = static_cast<std::uint32_t>(head[2]) | static_cast<std::uint32_t>(head[3]) << 8 |
                                        static_cast<std::uint32_t>(head[4]) << 16 |
                                        static_cast<std::uint32_t>(head[5]) << 24;
        // A table at 0x20 of 0x40 bytes ends at 0x60, so data_start and the first file must both
        // be 0x60.
        const std::uint32_t table_end = *table_offset_ + table_length_;
        if (data_start != table_end) {
            return violation(latest_unit() + ": data_start " + hex(data_start) + " is not the table's end " + hex(table_end));
        }
        if (first_file_offset_ && *first_file_offset_ != data_start) {
            return violation(latest_unit() + ": the first file lies at " + hex(*first_file_offset_) + ", not at data_start");
        }
        // With no files the image ends where the table does.
        const std::uint32_t data_end = first_file_offset_ ? files_end_ : data_start;
        if (image_end != data_end) {
            return violation(latest_unit() + ": image_end " + hex(image_end) + " is not the end of the data " +
                             hex(data_end));
        }
        if (image_.size() < image_end) image_.resize(image_end);
        // 0 for a table at 0x20, or 16 when the reserved area comes first. The totals are copied
        // into the header there, as no data unit carries them.
        const std::size_t header = *table_offset_ - HEADER_LENGTH;
        for (std::size_t i = 0; i < TOTALS_LENGTH; ++i) image_[header + TOTALS_IN_HEADER + i] = head[i];
        stage_ = Stage::COMPLETE;
        return;
    }
    case Stage::COMPLETE:
    case Stage::FAILED:
        return;
    }
}

}  // namespace talverin
