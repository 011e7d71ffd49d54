// A pseudo-terminal has no modem lines: the table knows which of its ports
// no card writer can ever answer on, for the detection notice to say so.
// A rig that plays the lines behind the seam has them.

#include <gtest/gtest.h>

#include <sstream>

#include "hosted_ports/scoped_env.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/hosted_port_table.h"
#include "support/modem_playing_opener.h"
#include "support/pty_pair.h"

namespace talverin::testing {
namespace {

TEST(LinelessPorts, APseudoTerminalIsNamedAsHavingNoModemLines) {
    PtyPair first, second;
    ScopedEnv env;
    env.set("TALVERIN_COM1", first.slave_path());
    env.set("TALVERIN_COM2", second.slave_path());
    for (const char* name : {"TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2", "TALVERIN_LPT3",
                             "TALVERIN_LPT4"}) {
        env.set(name, "none");
    }
    std::ostringstream notes;
    {
        DevicePortOpener real(notes);
        HostedPortTable table(real, notes);
        // Only the slots looked up count.
        ASSERT_NE(table.com_port_base(0), 0);
        EXPECT_EQ(table.lineless_ports(), "COM1 " + first.slave_path());
        ASSERT_NE(table.com_port_base(1), 0);
        EXPECT_EQ(table.lineless_ports(), "COM1 " + first.slave_path() + ", COM2 " + second.slave_path());
        EXPECT_EQ(table.lineless_ports(), table.present_ports());
    }
    // The ports are let go, exclusive flags and all, before the rig opens one.
    ModemPlayingOpener playing(notes);
    HostedPortTable rig(playing, notes);
    ASSERT_NE(rig.com_port_base(0), 0);
    EXPECT_EQ(rig.lineless_ports(), "");
    EXPECT_EQ(rig.present_ports(), "COM1 " + first.slave_path());
}

}  // namespace
}  // namespace talverin::testing
