// The hosted program writes a card from an image file to talverin-device:
// `cardimg build examples IMG` and `talverin --image IMG` over the pty
// give the device the wire that talverin-sim's card writer gets from the
// tree, and the device holds IMG itself. Ctrl-C while the device is stalled
// inside a file ends the PC with 1, as for a tree.

#include <gtest/gtest.h>
#include <signal.h>

#include "device_program/device_rig.h"
#include "support/examples_break.h"

namespace talverin::testing {
namespace {

std::string built_image(const TempTree& scratch) {
    const std::string image = scratch.path("examples.img");
    const ChildResult built =
        run_child(built_program("cardimg"), {"build", std::string(TALVERIN_SOURCE_DIR) + "/examples", image});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    return image;
}

struct LineCase {
    const char* name;
    Transport transport;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CardFromImage : public ::testing::TestWithParam<LineCase> {};

TEST_P(CardFromImage, DeviceHoldsTheImageAndTheTreesWire) {
    TempTree scratch;
    const std::string image = built_image(scratch);
    DeviceRig rig(GetParam().transport, {});
    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();
    const ChildResult pc = rig.start_pc_with({"--image", image, "/C1"}).wait(std::chrono::seconds(60));
    const ChildResult device = rig.device().wait(std::chrono::seconds(10));
    EXPECT_EQ(pc.exit_code, 0) << pc.err;
    EXPECT_EQ(pc.out, BANNER + DETECTING + UNIT + "\n\r\\CARD.INI" + UNIT + UNIT + "\n\r\\README.TXT" + UNIT + UNIT +
                          "\n\r\\DOCS\\FILLER.DAT" + UNIT + UNIT + "\n\r\\DOCS\\NOTES.TXT" + UNIT + UNIT + UNIT +
                          UNIT + COMPLETED + "\n");
    EXPECT_EQ(device.exit_code, 0) << device.err;
    EXPECT_EQ(file_bytes(rig.card_path()), file_bytes(image));
    const SimCard sim = sim_card({});
    ASSERT_FALSE(sim.wire.empty());
    EXPECT_EQ(file_bytes(rig.wire_path()), sim.wire);
}

INSTANTIATE_TEST_SUITE_P(Lines, CardFromImage,
                         ::testing::Values(LineCase{"SerialOnPty", Transport::SERIAL_PTY},
                                           LineCase{"UnixSocket", Transport::UNIX_SOCKET}),
                         [](const ::testing::TestParamInfo<LineCase>& param) { return param.param.name; });

TEST(CardFromImage, CtrlCWhileTheDeviceStallsEndsThePcWithOne) {
    TempTree scratch;
    const std::string image = built_image(scratch);
    const std::string stall = std::to_string(INSIDE_FILLER_UNIT);
    DeviceRig rig(Transport::UNIX_SOCKET, {"--stall-after-bytes", stall});
    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();
    SpawnedChild& pc = rig.start_pc_with({"--image", image});
    ASSERT_TRUE(wait_for_err(rig.device(), "talverin-device: stalled after " + stall + " bytes, as asked\n",
                             std::chrono::seconds(30)))
        << rig.device().err_so_far();
    pc.send(SIGINT);
    const ChildResult pc_end = pc.wait(std::chrono::seconds(10));
    rig.device().wait(std::chrono::seconds(10));
    EXPECT_EQ(pc_end.exit_code, 1) << pc_end.err;
    EXPECT_EQ(pc_end.out, BANNER + DETECTING + UNIT + "\n\r\\CARD.INI" + UNIT + UNIT + "\n\r\\README.TXT" + UNIT +
                              UNIT + "\n\r\\DOCS\\FILLER.DAT" + UNIT + BREAK);
    EXPECT_EQ(file_bytes(rig.wire_path()).size(), INSIDE_FILLER_UNIT);
}

}  // namespace
}  // namespace talverin::testing
