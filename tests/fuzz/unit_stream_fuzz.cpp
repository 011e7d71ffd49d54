// The emulated device's unit parser over arbitrary byte streams, with the
// card assembler it feeds, on a card of 1 MiB. The parser hands
// over whole units in order: each begun once, its data bytes counted and
// in their place as they come, its end once with the sum judged right and
// the head of its data. The assembler's account of the card agrees with
// itself.

#include <array>
#include <cstdint>

#include "device/card_assembler.h"
#include "device/card_writer.h"
#include "device/unit_parser.h"
#include "fuzz_target.h"

namespace {

using namespace talverin;
using talverin::fuzz::require;

// Follows the stream with a model of its own (4 length bytes, the data, 2
// sum bytes, the terminator) and checks what the parser hands over against
// it, passing it on to the card.
class CheckedSink final : public UnitSink {
public:
    explicit CheckedSink(CardAssembler& card) : card_(card) {}

    UnitTarget unit_begun(std::uint32_t length) override {
        require(stage_ == Stage::LENGTH && filled_ == 4, "a unit begins with its fourth length byte");
        require(!open_, "a unit begins only once the one before has ended");
        require(length == length_, "the unit's length is the four bytes fed, low byte first");
        open_ = true;
        ++begun_;
        target_ = card_.unit_begun(length);
        return target_;
    }

    void unit_ended(bool sum_ok, std::uint8_t terminator, const std::array<std::uint8_t, 8>& head) override {
        require(stage_ == Stage::TERMINATOR, "a unit ends with its terminator, once all its data came");
        require(open_, "a unit ends once, after it began");
        require(terminator == current_, "the terminator is the byte fed");
        require(sum_ok == (received_sum_ == sum_), "the sum is judged against the two bytes before the terminator");
        require(head == head_, "the head holds the first data bytes, zeros behind them");
        open_ = false;
        last_head_ = head;
        target_ = {};
        card_.unit_ended(sum_ok, terminator, head);
    }

    // Around each byte the parser is fed.
    void before(std::uint8_t byte) {
        current_ = byte;
        switch (stage_) {
        case Stage::LENGTH:
            if (filled_ == 4) {
                filled_ = 0;
                length_ = 0;
            }
            length_ |= static_cast<std::uint32_t>(byte) << (8 * filled_++);
            return;
        case Stage::DATA:
            sum_ = static_cast<std::uint16_t>(sum_ + byte);
            if (index_ < head_.size()) head_[index_] = byte;
            return;
        case Stage::SUM:
            received_sum_ = static_cast<std::uint16_t>(received_sum_ | byte << (8 * filled_++));
            return;
        case Stage::TERMINATOR:
            return;
        }
    }
    void after() {
        switch (stage_) {
        case Stage::LENGTH:
            if (filled_ < 4) {
                require(!open_, "no unit begins before its length is whole");
                return;
            }
            require(open_, "a unit begins once its length is whole");
            index_ = 0;
            sum_ = 0;
            head_ = {};
            filled_ = 0;
            received_sum_ = 0;
            stage_ = length_ == 0 ? Stage::SUM : Stage::DATA;
            return;
        case Stage::DATA:
            if (target_.received != nullptr) require(*target_.received == index_ + 1, "each data byte is counted");
            if (index_ < target_.data.size()) require(target_.data[index_] == current_, "a data byte lands in its place");
            if (++index_ == length_) stage_ = Stage::SUM;
            return;
        case Stage::SUM:
            if (filled_ == 2) stage_ = Stage::TERMINATOR;
            return;
        case Stage::TERMINATOR:
            require(!open_, "the terminator ends the unit");
            stage_ = Stage::LENGTH;
            filled_ = 4;  // the next byte starts a new length
            return;
        }
    }

    bool open() const { return open_; }
    std::size_t begun() const { return begun_; }
    const std::array<std::uint8_t, 8>& last_head() const { return last_head_; }

private:
    enum class Stage : std::uint8_t { LENGTH, DATA, SUM, TERMINATOR };

    CardAssembler& card_;
    Stage stage_ = Stage::LENGTH;
    unsigned filled_ = 4;
    std::uint8_t current_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t index_ = 0;
    std::uint16_t sum_ = 0;
    std::uint16_t received_sum_ = 0;
    std::array<std::uint8_t, 8> head_{};
    bool open_ = false;
    UnitTarget target_;
    std::array<std::uint8_t, 8> last_head_{};
    std::size_t begun_ = 0;
};

std::uint32_t image_end_of_totals(const std::array<std::uint8_t, 8>& totals) {
    return static_cast<std::uint32_t>(totals[2]) | static_cast<std::uint32_t>(totals[3]) << 8 |
           static_cast<std::uint32_t>(totals[4]) << 16 | static_cast<std::uint32_t>(totals[5]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small card: the bounds are the same code at any capacity, and the
    // assembler takes its memory for the whole card at once.
    constexpr std::size_t capacity = std::size_t{1} << 20;
    CardAssembler card(capacity);
    CheckedSink sink(card);
    UnitParser parser(sink);
    for (std::size_t i = 0; i < size; ++i) {
        sink.before(data[i]);
        parser.feed(data[i]);
        sink.after();
    }

    require(card.units().size() == sink.begun(), "the card counts every unit begun");
    for (std::size_t i = 0; i < card.units().size(); ++i) {
        const ReceivedUnit& unit = card.units()[i];
        const bool last = i + 1 == card.units().size();
        require(unit.finished == !(last && sink.open()), "every unit but one still arriving is finished");
        require(unit.data_received <= unit.length, "no unit has more data than its length");
    }
    require(card.image().size() <= capacity, "the image stays within the card's capacity");
    require(card.complete() == card.missing().empty(), "only a complete card misses nothing");
    if (card.complete()) {
        require(card.violations().empty(), "a complete card has no violation");
        require(card.image().size() == image_end_of_totals(sink.last_head()), "a complete image ends at image_end");
    }
    return 0;
}
