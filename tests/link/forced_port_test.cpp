/*
 * Runs link setup with the port already chosen, as a command line would choose it. The parallel
 * test reads the bus log from entry 0, so it pins down setup's very first accesses. The serial
 * cases force slots the machine does not list and expect exit code 255 with an empty log.
 */
#include "link_rig.h"

namespace talverin::testing {
namespace {

TEST(ForcedParallel, ShowsThePatternWithoutRecordingAnything) {
    LinkRun run(machine({true, true, false, false}, {true, false, false, false}, LPT1));

    EXPECT_EQ(run.setup_and_complete([](Program& p) { force_parallel(p, 0x378); }), 0);

    const std::vector<PortAccess>& log = run.accesses();
    ASSERT_GE(log.size(), 3u);
    // The first two entries are writes, control and then data, so no register was read before the
    // pattern went out.
    EXPECT_EQ(log[0], (PortAccess{0x37A, 0xCC, true}));
    EXPECT_EQ(log[1], (PortAccess{0x378, 0x5B, true}));
    for (const PortAccess& access : log) {
        EXPECT_FALSE(!access.write && access.address == 0x37A) << "a control register was recorded";
    }
    EXPECT_EQ(run.program().link.saved_lpt_control, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(run.counts(LPT2).total(), 0u);
    EXPECT_EQ(run.counts(COM1).total(), 0u);
}

struct MissingComCase {
    const char* name;
    Slots com;
    unsigned forced_slot;
};

void PrintTo(const MissingComCase& c, std::ostream* os) { *os << c.name; }

class ForcedSerialMissing : public ::testing::TestWithParam<MissingComCase> {};

TEST_P(ForcedSerialMissing, EndsWithTheDesignationErrorTouchingNoRegister) {
    const MissingComCase& c = GetParam();
    // Every parallel port is listed, so the empty log also shows that setup did not turn to one of
    // them instead.
    LinkRun run(machine(ALL, c.com, std::nullopt));

    EXPECT_EQ(run.setup_and_complete([&](Program& p) { force_serial(p, c.forced_slot); }), 255);

    EXPECT_EQ(run.console(), DETECTING + "\a\n\rInadequate port designation!");
    EXPECT_TRUE(run.accesses().empty());
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

// Slots count from 0: forced slot 2 is COM3, unlisted in {true, true, false, false}.
INSTANTIATE_TEST_SUITE_P(Slots, ForcedSerialMissing,
                         ::testing::Values(MissingComCase{"com3_not_listed", {true, true, false, false}, 2},
                                           MissingComCase{"no_com_port_at_all", NONE, 0}),
                         case_name<MissingComCase>);

}  // namespace
}  // namespace talverin::testing
