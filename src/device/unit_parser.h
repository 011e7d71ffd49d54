#pragma once
// Cuts the byte stream of a link into transfer units: a 4-byte length, the
// data, a 16-bit sum of the data and a terminator.

#include <array>
#include <cstdint>
#include <span>

namespace talverin {

inline constexpr std::uint8_t UNIT_ETB = 0x17;
inline constexpr std::uint8_t UNIT_EOT = 0x04;

// Where a unit's data bytes go as they arrive, so that a data byte costs
// the sink no call: byte i lands in data[i] while i < data.size(), and
// *received counts the bytes that arrived. Both stay valid until the next
// unit begins.
struct UnitTarget {
    std::span<std::uint8_t> data;
    std::uint32_t* received = nullptr;
};

// Receives the pieces of each unit as they arrive.
class UnitSink {
public:
    virtual ~UnitSink() = default;
    virtual UnitTarget unit_begun(std::uint32_t length) = 0;
    // `head` holds the first (at most 8) data bytes, enough for the short
    // records that steer the card image.
    virtual void unit_ended(bool sum_ok, std::uint8_t terminator,
                            const std::array<std::uint8_t, 8>& head) = 0;
};

class UnitParser {
public:
    explicit UnitParser(UnitSink& sink) : sink_(sink) {}
    // It may count into a member of its own.
    UnitParser(const UnitParser&) = delete;
    UnitParser& operator=(const UnitParser&) = delete;

    // Here, so the device's path for each data byte has no call of its own.
    void feed(std::uint8_t byte) {
        if (stage_ != Stage::DATA) return feed_field(byte);
        sum_ = static_cast<std::uint16_t>(sum_ + byte);
        if (index_ < head_.size()) head_[index_] = byte;
        if (index_ < data_.size()) data_[index_] = byte;
        *received_ = ++index_;
        if (index_ == length_) stage_ = Stage::SUM;
    }

private:
    enum class Stage : std::uint8_t { LENGTH, DATA, SUM, TERMINATOR };

    // The length, the sum and the terminator: a few bytes of every unit.
    [[gnu::noinline]] void feed_field(std::uint8_t byte) {
        switch (stage_) {
        case Stage::LENGTH: {
            length_ |= static_cast<std::uint32_t>(byte) << (8 * filled_);
            if (++filled_ < 4) return;
            filled_ = 0;
            index_ = 0;
            sum_ = 0;
            head_ = {};
            const UnitTarget target = sink_.unit_begun(length_);
            data_ = target.data;
            received_ = target.received != nullptr ? target.received : &uncounted_;
            stage_ = length_ == 0 ? Stage::SUM : Stage::DATA;
            return;
        }
        case Stage::DATA:
            return feed(byte);
        case Stage::SUM:
            received_sum_ = static_cast<std::uint16_t>(received_sum_ | (byte << (8 * filled_)));
            if (++filled_ < 2) return;
            filled_ = 0;
            stage_ = Stage::TERMINATOR;
            return;
        case Stage::TERMINATOR:
            data_ = {};
            received_ = &uncounted_;
            sink_.unit_ended(received_sum_ == sum_, byte, head_);
            length_ = 0;
            received_sum_ = 0;
            stage_ = Stage::LENGTH;
            return;
        }
    }

    UnitSink& sink_;
    Stage stage_ = Stage::LENGTH;
    unsigned filled_ = 0;  // bytes of the length or sum field seen so far
    std::uint32_t length_ = 0;
    std::uint32_t index_ = 0;
    std::uint16_t sum_ = 0;
    std::uint16_t received_sum_ = 0;
    std::array<std::uint8_t, 8> head_{};
    std::span<std::uint8_t> data_;
    // Where the count goes for a sink that keeps none.
    std::uint32_t uncounted_ = 0;
    std::uint32_t* received_ = &uncounted_;
};

}  // namespace talverin
