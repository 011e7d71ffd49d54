#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/virtual/virtual_ports.h"

namespace talverin::testing {
namespace {

// What a UART shows must not depend on whether the bus makes its edits or
// the UART's own run_due() does: each script runs on both and each read
// must agree, read for read, with what is written here.
enum class Op : std::uint8_t { WRITE_THR, SEND_AT, SEND, READ_LSR, READ_RBR, TICK };

struct Step {
    Op op;
    std::uint8_t byte = 0;
};

struct EditCase {
    std::string name;
    std::vector<Step> script;
    std::vector<std::uint8_t> reads;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint16_t COM1 = 0x3F8;

struct Machine {
    explicit Machine(bool edits) {
        bus.map(COM1, Uart8250::SPAN, &uart);
        bus.add_clocked(uart);
        if (edits) uart.edit_on(bus);
    }
    // The bytes read, and whether the bus took each byte sent "at".
    std::vector<std::uint8_t> run(const std::vector<Step>& script, std::vector<bool>& taken) {
        std::vector<std::uint8_t> reads;
        for (const Step& step : script) {
            switch (step.op) {
            case Op::WRITE_THR:
                bus.port_out(COM1 + Uart8250::RBR_THR, step.byte);
                break;
            case Op::SEND_AT: {
                const bool by_bus = uart.send_to_pc_at(step.byte, bus.reads());
                if (!by_bus) uart.send_to_pc(step.byte);
                taken.push_back(by_bus);
                break;
            }
            case Op::SEND:
                uart.send_to_pc(step.byte);
                break;
            case Op::READ_LSR:
                reads.push_back(bus.port_in(COM1 + Uart8250::LSR));
                break;
            case Op::READ_RBR:
                reads.push_back(bus.port_in(COM1 + Uart8250::RBR_THR));
                break;
            case Op::TICK:
                uart.tick();
                break;
            }
        }
        return reads;
    }
    VirtualPortBus bus;
    Uart8250 uart;
};

class BusEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(BusEdits, ReadsAgreeWithTheUartsOwnTiming) {
    const EditCase& c = GetParam();
    std::vector<bool> by_bus;
    std::vector<bool> by_uart;
    Machine edited(true);
    Machine own(false);
    EXPECT_EQ(edited.run(c.script, by_bus), c.reads);
    EXPECT_EQ(own.run(c.script, by_uart), c.reads);
    for (const bool taken : by_uart) EXPECT_FALSE(taken);
    // The first byte sent "at" always finds the line empty.
    if (!by_bus.empty()) {
        EXPECT_TRUE(by_bus.front());
    }
    EXPECT_EQ(edited.bus.counts(COM1).reads, c.reads.size());
}

constexpr Step LSR{Op::READ_LSR};
constexpr Step RBR{Op::READ_RBR};
constexpr Step TICK{Op::TICK};

INSTANTIATE_TEST_SUITE_P(
    Uart, BusEdits,
    ::testing::Values(
        // THRE clear for three reads, set right after the third.
        EditCase{"thre_after_three_reads", {{Op::WRITE_THR, 0x41}, LSR, LSR, LSR, LSR, LSR},
                 {0x00, 0x00, 0x00, 0x60, 0x60}},
        // A second byte written while the first shifts out puts THRE off
        // until the second is done.
        EditCase{"second_write_moves_thre",
                 {{Op::WRITE_THR, 0x41}, LSR, LSR, {Op::WRITE_THR, 0x42}, LSR, LSR, LSR, LSR},
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x60}},
        EditCase{"answer_lands_after_three_reads", {{Op::SEND_AT, 0x06}, LSR, LSR, LSR, LSR, RBR, LSR},
                 {0x60, 0x60, 0x60, 0x61, 0x06, 0x60}},
        // A byte sent while the answer is on the way lands behind it and,
        // with nobody reading, overruns it.
        EditCase{"byte_behind_the_answer_overruns_it",
                 {{Op::SEND_AT, 0x06}, {Op::SEND, 0x07}, LSR, LSR, LSR, LSR, LSR, LSR, LSR, RBR, LSR},
                 {0x60, 0x60, 0x60, 0x61, 0x61, 0x61, 0x63, 0x07, 0x60}},
        EditCase{"answer_read_before_the_next_lands",
                 {{Op::SEND_AT, 0x06}, {Op::SEND, 0x07}, LSR, LSR, LSR, RBR, LSR, LSR, LSR, RBR},
                 {0x60, 0x60, 0x60, 0x06, 0x60, 0x60, 0x61, 0x07}},
        // Ticks by hand bring the landing and THRE due before the bus's
        // clock does; neither is then made a second time.
        EditCase{"hand_ticks_land_the_answer_once",
                 {{Op::SEND_AT, 0x06}, TICK, TICK, TICK, LSR, RBR, LSR, LSR, LSR, LSR},
                 {0x61, 0x06, 0x60, 0x60, 0x60, 0x60}},
        EditCase{"hand_ticks_end_the_shifting_once",
                 {{Op::WRITE_THR, 0x41}, TICK, TICK, TICK, LSR, {Op::WRITE_THR, 0x42}, LSR, LSR, LSR, LSR},
                 {0x60, 0x00, 0x00, 0x00, 0x60}}),
    [](const ::testing::TestParamInfo<EditCase>& param) { return param.param.name; });

TEST(BusEdits, AStatusEditWaitsForItsReadAndTakesNoSecond) {
    VirtualPortBus bus;
    ParallelPort lpt;
    bus.map(0x378, ParallelPort::SPAN, &lpt);
    lpt.edit_on(bus);
    EXPECT_TRUE(lpt.drive_status_at(0x40, false, 2));
    EXPECT_FALSE(lpt.drive_status_at(0x40, true, 3));
    std::vector<std::uint8_t> reads;
    for (unsigned i = 0; i < 3; ++i) reads.push_back(bus.port_in(0x379));
    EXPECT_EQ(reads, (std::vector<std::uint8_t>{0x7F, 0x7F, 0x3F}));
    EXPECT_TRUE(lpt.drive_status_at(0x40, true, 4));
    reads.clear();
    for (unsigned i = 0; i < 2; ++i) reads.push_back(bus.port_in(0x379));
    EXPECT_EQ(reads, (std::vector<std::uint8_t>{0x3F, 0x7F}));
}

TEST(BusEdits, LinesWithoutABusLeaveTheAnswerToTheFarEnd) {
    ParallelPort lpt;
    Uart8250 uart;
    EXPECT_FALSE(lpt.drive_status_at(0x40, false, 2));
    EXPECT_FALSE(uart.send_to_pc_at(0x06, 2));
}

TEST(BusEdits, PlacesRunOutAndACancelledEditIsNotMade) {
    VirtualPortBus bus;
    std::uint8_t byte = 0x00;
    const std::size_t first = bus.add_edit(RegisterEdit{&byte, 0, 0, nullptr});
    bus.add_edit(RegisterEdit{&byte, 0, 0, nullptr});
    EXPECT_THROW(bus.add_edit(RegisterEdit{&byte, 0, 0, nullptr}), std::length_error);
    bus.edit_at(first, 1, 0x00, 0x01);
    EXPECT_TRUE(bus.cancel_edit(first));
    EXPECT_FALSE(bus.cancel_edit(first));
    bus.port_in(0x80);
    EXPECT_EQ(byte, 0x00);
    bus.edit_at(first, 2, 0x00, 0x01);
    bus.port_in(0x80);
    bus.port_in(0x80);
    EXPECT_EQ(byte, 0x01);
    EXPECT_FALSE(bus.cancel_edit(first));
}

}  // namespace
}  // namespace talverin::testing
