/*
 * Follows the opening of a serial link through the bus log, with COM1 forced so that the port is
 * known. Setup saves the UART's registers, sets its own speed and format, sends ENQ (0x05), waits
 * for ESC (0x1B) and answers with ACK (0x06). Each test finds its stretch of the log from a
 * landmark, either the first access to 0x3F9 or a write of 0x05 to 0x3F8.
 */
#include "link_rig.h"

namespace talverin::testing {
namespace {

// Accesses from the first one at `address` on.
std::vector<PortAccess> from_first(const std::vector<PortAccess>& log, std::uint16_t address) {
    for (auto it = log.begin(); it != log.end(); ++it) {
        if (it->address == address) return std::vector<PortAccess>(it, log.end());
    }
    // An address that was never accessed gives an empty list, which the caller's size check turns
    // into a plain failure.
    return {};
}

TEST(SerialOpening, CapturesTheUartThenSets38400Baud8N1AndSendsEnq) {
    LinkRun run(machine(NONE, {true, false, false, false}, COM1));
    // Set on the UART model directly, so this write is not in the bus log. A nonzero value keeps
    // the captured IER apart from the 0x00 that setup writes.
    run.uart(COM1).write(Uart8250::IER, 0x05);

    EXPECT_EQ(run.setup_and_complete([](Program& p) { force_serial(p, 0); }), 0);

    const std::vector<PortAccess> opening = from_first(run.accesses(), 0x3F9);
    // Taking begin() + 14 of a shorter list would be undefined, so the test stops here if setup
    // made fewer accesses.
    ASSERT_GE(opening.size(), 14u);
    // DLAB decides what 0x3F8 and 0x3F9 mean, so the order matters. It is clear for the IER write,
    // set while the divisor is read and replaced, and clear again before ENQ, which would
    // otherwise land in the divisor. The rate is 115200 / 3 = 38400.
    EXPECT_EQ(std::vector<PortAccess>(opening.begin(), opening.begin() + 14),
              (std::vector<PortAccess>{
                  {0x3F9, 0x05, false},  // IER as found
                  {0x3FB, 0x03, false},
                  {0x3FB, 0x03, true},   // DLAB cleared
                  {0x3F9, 0x00, true},   // interrupts off
                  {0x3FB, 0x03, false},  // LCR captured
                  {0x3FB, 0x83, true},
                  {0x3FC, 0x09, false},  // MCR captured
                  {0x3F8, 0x0C, false},  // divisor captured
                  {0x3F9, 0x00, false},
                  {0x3FB, 0x83, true},
                  {0x3F8, 0x03, true},   // divisor 3: 38400 baud
                  {0x3F9, 0x00, true},
                  {0x3FB, 0x03, true},   // 8N1, DLAB clear
                  {0x3F8, 0x05, true},   // ENQ
              }));
    const LinkState& link = run.program().link;
    EXPECT_EQ(link.saved_ier, 0x05);
    EXPECT_EQ(link.saved_lcr, 0x03);
    EXPECT_EQ(link.saved_mcr, 0x09);
    EXPECT_EQ(link.saved_dll, 0x0C);
    EXPECT_EQ(link.saved_dlm, 0x00);
    EXPECT_TRUE(run.device().link_open());
}

struct WaitingByteCase {
    const char* name;
    std::uint8_t waiting;
    std::vector<std::uint8_t> received_after_enq;
};

void PrintTo(const WaitingByteCase& c, std::ostream* os) { *os << c.name; }

class ByteWaitingBeforeEnq : public ::testing::TestWithParam<WaitingByteCase> {};

TEST_P(ByteWaitingBeforeEnq, IsDroppedUnlessItIsEsc) {
    const WaitingByteCase& c = GetParam();
    LinkRun run(machine(NONE, {true, false, false, false}, COM1));
    run.uart(COM1).send_to_pc(c.waiting);

    EXPECT_EQ(run.setup_and_complete([](Program& p) { force_serial(p, 0); }), 0);

    // After the ENQ: the receive register reads, then the ACK.
    const std::vector<PortAccess>& log = run.accesses();
    const auto enq = std::find(log.begin(), log.end(), PortAccess{0x3F8, 0x05, true});
    ASSERT_NE(enq, log.end());
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> written;
    // Stops at the first write to 0x3F8 after the ENQ, so `received` holds just what was read
    // before the reply.
    for (auto it = enq + 1; it != log.end() && written.empty(); ++it) {
        if (it->address != 0x3F8) continue;
        (it->write ? written : received).push_back(it->value);
    }
    EXPECT_EQ(received, c.received_after_enq);
    EXPECT_EQ(written, (std::vector<std::uint8_t>{0x06}));
    EXPECT_TRUE(run.device().link_open());
}

// The stray 0x15 is read and dropped, and the device's own 0x1B follows. A waiting 0x1B is taken
// as the answer at once, so a single read comes before the ACK.
INSTANTIATE_TEST_SUITE_P(Waiting, ByteWaitingBeforeEnq,
                         ::testing::Values(WaitingByteCase{"other_byte_dropped", 0x15, {0x15, 0x1B}},
                                           WaitingByteCase{"esc_answers", 0x1B, {0x1B}}),
                         case_name<WaitingByteCase>);

TEST(SerialOpening, SendsEnqAgainEachTimeAWindowRunsOut) {
    CardWriterConfig config;
    config.ignore_enqs = 2;
    LinkRun run(machine(NONE, {true, false, false, false}, COM1, config));

    EXPECT_EQ(run.setup_and_complete([](Program& p) { force_serial(p, 0); }), 0);

    // LSR reads between one ENQ and the next.
    std::vector<unsigned> windows;
    bool counting = false;
    for (const PortAccess& access : run.accesses()) {
        // Divisor writes also go to 0x3F8, but their values here are 0x03 and 0x0C, so 0x05 marks
        // an ENQ and nothing else.
        if (access.write && access.address == 0x3F8 && access.value == 0x05) {
            windows.push_back(0);
            counting = true;
        } else if (access.write && access.address == 0x3F8) {
            // The ACK closes the last window; status reads made after it must not be counted.
            counting = false;
        } else if (counting && !access.write && access.address == 0x3FD) {
            ++windows.back();
        }
    }
    ASSERT_EQ(windows.size(), 3u);
    // An unanswered window is 65536 status reads, a full 16-bit count. The device ignores two
    // ENQs, so two windows run out and its ESC cuts the third short.
    EXPECT_EQ(windows[0], 65536u);
    EXPECT_EQ(windows[1], 65536u);
    EXPECT_LT(windows[2], 65536u);
    EXPECT_EQ(run.device().enqs_seen(), 3u);
}

}  // namespace
}  // namespace talverin::testing
