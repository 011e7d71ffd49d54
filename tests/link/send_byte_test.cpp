#include "link_rig.h"

#include "run/break_handling.h"

namespace talverin::testing {
namespace {

struct ToggleCase {
    const char* name;
    AnswerLine line;
    // The bit of status register 0x379 in which the chosen answer line shows.
    std::uint8_t mask;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class ParallelToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ParallelToggle, AlternatesStrobeAndPhaseByteByByte) {
    const ToggleCase& c = GetParam();
    CardWriterConfig config;
    config.line = c.line;
    LinkRun run(machine({true, false, false, false}, NONE, LPT1, config));

    struct After {
        std::uint8_t control;
        std::uint8_t phase;
    };
    std::vector<After> after;
    std::size_t opened_at = 0;
    const std::vector<std::uint8_t> bytes{0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(run.run_body([&](Program& program) {
        setup_link(program);
        // Setup also reads and writes this port, so the log scan below starts where setup's
        // accesses end.
        opened_at = run.accesses().size();
        for (const std::uint8_t byte : bytes) {
            send_byte(program, byte);
            after.push_back({run.lpt(LPT1).control(), program.link.expected_phase});
        }
        exit_completed(program);
    }),
              0);

    const std::uint8_t m = c.mask;
    ASSERT_EQ(after.size(), 5u);
    // Setup leaves control at 0xCD, so byte 1 flips bit 0 to give 0xCC and byte 2 flips it back.
    // The phase stored after a byte is the level the next one waits for: 0 after byte 1, m after
    // byte 2.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected{
        {0xCC, 0}, {0xCD, m}, {0xCC, 0}, {0xCD, m}, {0xCC, 0}};
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].control, expected[i].first) << "byte " << i + 1;
        EXPECT_EQ(after[i].phase, expected[i].second) << "byte " << i + 1;
    }

    // The status level each byte waited for, and the first byte's single read.
    std::vector<std::uint8_t> level_seen;
    // Holds the newest status read, which at a data write is the read that let that byte go.
    std::uint8_t last_status = 0;
    unsigned reads_before_first = 0;
    for (std::size_t i = opened_at; i < run.accesses().size(); ++i) {
        const PortAccess& access = run.accesses()[i];
        if (!access.write && access.address == 0x379) {
            last_status = access.value;
            // Counts only until the first data write. A count of 1 means the device's answer
            // already stood at the right level when setup returned, so byte 1 did not have to
            // poll.
            if (level_seen.empty()) ++reads_before_first;
        }
        if (access.write && access.address == 0x378) level_seen.push_back(last_status & m);
    }
    EXPECT_EQ(reads_before_first, 1u);
    EXPECT_EQ(level_seen, (std::vector<std::uint8_t>{m, 0, m, 0, m}));
    EXPECT_EQ(run.device().wire(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParallelToggle,
                         ::testing::Values(ToggleCase{"ack", AnswerLine::ACK, 0x40},
                                           ToggleCase{"error", AnswerLine::ERROR, 0x08}),
                         case_name<ToggleCase>);

struct StallCase {
    const char* name;
    PortName device;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class UnansweredByte : public ::testing::TestWithParam<StallCase> {};

TEST_P(UnansweredByte, ReturnsAndTheNextCallWaits) {
    const StallCase& c = GetParam();
    CardWriterConfig config;
    // The device takes one byte and then stops answering. The first call still returns, and the
    // second waits for an answer that does not come.
    config.stall_after_bytes = 1;
    LinkRun run(machine({true, false, false, false}, {true, false, false, false}, c.device, config));
    // The press must fall after setup and the first byte are done, or bytes_returned would not
    // reach 1.
    run.pc.ctrl_break.press_after_reads(20000);

    EXPECT_EQ(run.setup_and_send({0x41, 0x42}), 1);

    EXPECT_EQ(run.bytes_returned, 1u);
    // The second byte never reached the wire, so the wait comes before the data is written, not
    // after.
    EXPECT_EQ(run.device().wire(), (std::vector<std::uint8_t>{0x41}));
}

INSTANTIATE_TEST_SUITE_P(Links, UnansweredByte,
                         ::testing::Values(StallCase{"parallel", LPT1}, StallCase{"serial", COM1}),
                         case_name<StallCase>);

// A serial link taken as open, the device's side played by the test.
void open_serial_on_com1(Program& program) {
    // setup_link does not run here, so the handler that lets Ctrl-Break end a waiting send_byte is
    // installed by hand.
    install_break_handler(program);
    program.link.set_flags(LINK_SERIAL);
    // uart_registers_saved stays unset, so the restore at exit writes no divisor to 0x3F8 and the
    // writes seen there are the sent bytes alone.
    program.link.com_base = 0x3F8;
}

struct CreditCase {
    const char* name;
    std::vector<std::uint8_t> from_device;
    std::vector<std::uint8_t> sent;
};

void PrintTo(const CreditCase& c, std::ostream* os) { *os << c.name; }

class SerialCredit : public ::testing::TestWithParam<CreditCase> {};

TEST_P(SerialCredit, OneAckPerByteAndOtherBytesDropped) {
    const CreditCase& c = GetParam();
    LinkRun run(machine(NONE, {true, false, false, false}, std::nullopt));
    for (const std::uint8_t byte : c.from_device) run.uart(COM1).send_to_pc(byte);
    // Each case has fewer ACKs than the three bytes offered, so a send_byte call is left waiting
    // and the press ends the run before exit_completed.
    run.pc.ctrl_break.press_after_reads(500);

    EXPECT_EQ(run.run_body([](Program& program) {
        open_serial_on_com1(program);
        for (const std::uint8_t byte : {std::uint8_t{0x41}, std::uint8_t{0x42}, std::uint8_t{0x43}}) {
            send_byte(program, byte);
        }
        exit_completed(program);
    }),
              1);

    EXPECT_EQ(run.writes_to(0x3F8), c.sent);
}

// In strays_dropped, 0x15 and 0x00 are thrown away and the first 0x06 releases 0x41. Then 0x1B,
// 0x05 and 0xFF go, the second 0x06 releases 0x42, and after 0x17 nothing is left to release 0x43.
INSTANTIATE_TEST_SUITE_P(
    Credits, SerialCredit,
    ::testing::Values(CreditCase{"two_acks_two_bytes", {0x06, 0x06}, {0x41, 0x42}},
                      CreditCase{"strays_dropped", {0x15, 0x00, 0x06, 0x1B, 0x05, 0xFF, 0x06, 0x17}, {0x41, 0x42}},
                      CreditCase{"no_ack_no_byte", {0x15, 0x1B}, {}}),
    case_name<CreditCase>);

TEST(SerialCredit, WaitingAckLetsTheByteGoOnceThreIsSet) {
    LinkRun run(machine(NONE, {true, false, false, false}, std::nullopt));
    Uart8250& com1 = run.uart(COM1);
    com1.send_to_pc(0x06);
    // Brings the ACK into the receive register. This is done before the write below, so that these
    // ticks do not use up the time 0x99 needs to shift out.
    for (unsigned i = 0; i < Uart8250::RX_CHAR_READS; ++i) com1.tick();
    com1.write(Uart8250::RBR_THR, 0x99);  // a byte still shifting out

    EXPECT_EQ(run.run_body([](Program& program) {
        open_serial_on_com1(program);
        send_byte(program, 0x41);
        // exit_completed would restore the port and add its accesses to the log compared below.
        end_process(program, 0);
    }),
              0);

    // Status 0x01 shows a byte received but THRE (0x20) clear. The ACK is read once and remembered
    // while polling goes on through 0x00, until 0x60 has THRE set and the byte is written.
    EXPECT_EQ(run.accesses(), (std::vector<PortAccess>{{0x3FD, 0x01, false},
                                                       {0x3F8, 0x06, false},
                                                       {0x3FD, 0x00, false},
                                                       {0x3FD, 0x60, false},
                                                       {0x3F8, 0x41, true}}));
}


// The last byte of a card gets no answer that would show it arrived: the
// card is complete once the transmitter has emptied, not when the byte was
// written.
TEST(LastByte, IsWaitedOutUntilTheTransmitterHasEmptied) {
    LinkRun run(machine(NONE, {true, false, false, false}, std::nullopt));
    Uart8250& com1 = run.uart(COM1);
    com1.send_to_pc(0x06);
    for (unsigned i = 0; i < Uart8250::RX_CHAR_READS; ++i) com1.tick();

    EXPECT_EQ(run.run_body([](Program& program) {
        open_serial_on_com1(program);
        send_byte(program, 0x04);
        wait_until_sent(program);
        end_process(program, 0);
    }),
              0);

    const std::vector<PortAccess>& accesses = run.accesses();
    const auto written = std::find(accesses.begin(), accesses.end(), PortAccess{0x3F8, 0x04, true});
    ASSERT_NE(written, accesses.end());
    // Then the LSR alone, TEMT clear while the byte shifts out, and set last.
    ASSERT_GE(accesses.end() - written, 3);
    for (auto each = written + 1; each != accesses.end(); ++each) {
        EXPECT_EQ(each->address, 0x3FD);
        EXPECT_FALSE(each->write);
        EXPECT_EQ(each->value & Uart8250::LSR_TEMT, each + 1 == accesses.end() ? Uart8250::LSR_TEMT : 0);
    }
}

TEST(LastByte, ABreakWhileItShiftsOutIsThePortAbort) {
    LinkRun run(machine(NONE, {true, false, false, false}, std::nullopt));
    Uart8250& com1 = run.uart(COM1);
    com1.send_to_pc(0x06);
    for (unsigned i = 0; i < Uart8250::RX_CHAR_READS; ++i) com1.tick();
    // After the credit's LSR and RBR reads and the THRE read: the first
    // read of the wait.
    run.pc.ctrl_break.press_after_reads(4);

    EXPECT_EQ(run.run_body([](Program& program) {
        open_serial_on_com1(program);
        send_byte(program, 0x04);
        wait_until_sent(program);
        end_process(program, 0);
    }),
              1);
    EXPECT_EQ(run.console(), BREAK_TEXT);
}

}  // namespace
}  // namespace talverin::testing
