/*
 * Sends a whole one-file card from the program's link code to the virtual card writer over
 * parallel and serial links. Each case picks the port, the answer line, stray bytes and the answer
 * delay; the test builds a machine from them, sets up the link, sends the card and compares what
 * the device took. The bytes must be the same whatever the link.
 */
#include <gtest/gtest.h>

#include "link/link_rig.h"
#include "one_file_card.h"

namespace talverin::testing {
namespace {

struct LinkCase {
    const char* name;
    PortName device;
    AnswerLine line;
    std::vector<std::uint8_t> strays;
    unsigned answer_delay = 2;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CardOverLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CardOverLink, ArrivesWholeAndInOrder) {
    const LinkCase& c = GetParam();
    CardWriterConfig config;
    config.line = c.line;
    config.stray_bytes = c.strays;
    config.answer_delay = c.answer_delay;
    MachineSetup setup = machine({true, false, false, false}, {true, false, false, false}, c.device, config);
    // Has the device check the units as well, so the test covers the assembled card and not just
    // the raw bytes.
    setup.device_config.check_units = true;
    LinkRun run(setup);

    EXPECT_EQ(run.setup_and_send(ONE_FILE_CARD), 0);

    EXPECT_EQ(run.device().wire(), ONE_FILE_CARD);
    EXPECT_TRUE(run.device().card().complete());
    // 48 bytes of header, 48 of table and 3 of file data make 99.
    EXPECT_EQ(run.device().card().image().size(), 99u);
}

INSTANTIATE_TEST_SUITE_P(Links, CardOverLink,
                         ::testing::Values(LinkCase{"parallel_ack", LPT1, AnswerLine::ACK, {}},
                                           LinkCase{"parallel_error", LPT1, AnswerLine::ERROR, {}},
                                           LinkCase{"serial", COM1, AnswerLine::ACK, {}},
                                           LinkCase{"serial_with_stray_bytes", COM1, AnswerLine::ACK,
                                                    {0x15, 0x00, 0x05}},
                                           LinkCase{"slow_parallel", LPT1, AnswerLine::ACK, {}, 1000},
                                           LinkCase{"slow_serial", COM1, AnswerLine::ACK, {}, 1000}),
                         case_name<LinkCase>);

}  // namespace
}  // namespace talverin::testing
