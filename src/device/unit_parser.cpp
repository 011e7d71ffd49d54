/*
 * Moves one byte at a time through a unit's length, data, sum and terminator, and reports its
 * start, data and end to the sink.
 */
#include "device/unit_parser.h"

namespace talverin {

void UnitParser::feed(std::uint8_t byte) {
    switch (stage_) {
    case Stage::LENGTH:
        // Lowest byte first: 00 02 00 00 gives 512. The OR needs length_ at 0, which the
        // terminator stage restores.
        length_ |= static_cast<std::uint32_t>(byte) << (8 * filled_);
        if (++filled_ < 4) return;
        filled_ = 0;
        index_ = 0;
        sum_ = 0;
        head_ = {};
        sink_.unit_begun(length_);
        // An empty unit must skip DATA, whose end test runs only after index_ has grown to 1.
        stage_ = length_ == 0 ? Stage::SUM : Stage::DATA;
        return;
    case Stage::DATA:
        sum_ = static_cast<std::uint16_t>(sum_ + byte);
        if (index_ < head_.size()) head_[index_] = byte;
        sink_.unit_data(index_, byte);
        if (++index_ == length_) stage_ = Stage::SUM;
        return;
    case Stage::SUM:
        received_sum_ = static_cast<std::uint16_t>(received_sum_ | (byte << (8 * filled_)));
        if (++filled_ < 2) return;
        filled_ = 0;
        stage_ = Stage::TERMINATOR;
        return;
    case Stage::TERMINATOR:
        sink_.unit_ended(received_sum_ == sum_, byte, head_);
        length_ = 0;
        received_sum_ = 0;
        stage_ = Stage::LENGTH;
        return;
    }
}

}  // namespace talverin
