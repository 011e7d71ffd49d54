// The emulated device's unit parser over arbitrary byte streams, with the
// card assembler it feeds, at the device's own capacity. The parser hands
// over whole units in order: each begun once, its data bytes one by one
// and in order, its end once with the sum judged right and the head of
// its data. The assembler's account of the card agrees with itself.

#include <array>
#include <cstdint>

#include "device/card_assembler.h"
#include "device/card_writer.h"
#include "device/unit_parser.h"
#include "fuzz_target.h"

namespace {

using namespace talverin;
using talverin::fuzz::require;

// Checks what the parser hands over against the stream, then passes it on.
class CheckedSink final : public UnitSink {
public:
    explicit CheckedSink(CardAssembler& card) : card_(card) {}

    // The byte about to be fed, and the two before it.
    void fed(std::uint8_t byte) {
        before_last_ = last_;
        last_ = current_;
        current_ = byte;
    }

    void unit_begun(std::uint32_t length) override {
        require(!open_, "a unit begins only once the one before has ended");
        open_ = true;
        length_ = length;
        next_index_ = 0;
        sum_ = 0;
        head_ = {};
        ++begun_;
        card_.unit_begun(length);
    }

    void unit_data(std::uint32_t index, std::uint8_t byte) override {
        require(open_, "data come inside a unit");
        require(index == next_index_ && index < length_, "data come in order, within the unit's length");
        require(byte == current_, "a data byte is the byte fed");
        ++next_index_;
        sum_ = static_cast<std::uint16_t>(sum_ + byte);
        if (index < head_.size()) head_[index] = byte;
        card_.unit_data(index, byte);
    }

    void unit_ended(bool sum_ok, std::uint8_t terminator, const std::array<std::uint8_t, 8>& head) override {
        require(open_ && next_index_ == length_, "a unit ends once all its data came");
        require(terminator == current_, "the terminator is the byte fed");
        const auto received = static_cast<std::uint16_t>(before_last_ | last_ << 8);
        require(sum_ok == (received == sum_), "the sum is judged against the two bytes before the terminator");
        require(head == head_, "the head holds the first data bytes, zeros behind them");
        open_ = false;
        last_head_ = head;
        card_.unit_ended(sum_ok, terminator, head);
    }

    bool open() const { return open_; }
    std::size_t begun() const { return begun_; }
    const std::array<std::uint8_t, 8>& last_head() const { return last_head_; }

private:
    CardAssembler& card_;
    std::uint8_t current_ = 0, last_ = 0, before_last_ = 0;
    bool open_ = false;
    std::uint32_t length_ = 0;
    std::uint32_t next_index_ = 0;
    std::uint16_t sum_ = 0;
    std::array<std::uint8_t, 8> head_{};
    std::array<std::uint8_t, 8> last_head_{};
    std::size_t begun_ = 0;
};

std::uint32_t image_end_of_totals(const std::array<std::uint8_t, 8>& totals) {
    return static_cast<std::uint32_t>(totals[2]) | static_cast<std::uint32_t>(totals[3]) << 8 |
           static_cast<std::uint32_t>(totals[4]) << 16 | static_cast<std::uint32_t>(totals[5]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t capacity = CardWriterConfig{}.capacity;
    CardAssembler card(capacity);
    CheckedSink sink(card);
    UnitParser parser(sink);
    for (std::size_t i = 0; i < size; ++i) {
        sink.fed(data[i]);
        parser.feed(data[i]);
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
