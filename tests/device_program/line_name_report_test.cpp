// talverin-device on a line whose name is not UTF-8 (a socket path or a
// tty's link with a Latin-1 byte): the card goes through whole, and the
// report is written, valid JSON, the link's exact bytes in hex beside it;
// on stderr the name is shown with nothing in it that a terminal obeys.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "device_program/device_rig.h"
#include "support/case_name.h"
#include "support/from_hex.h"

namespace talverin::testing {
namespace {

struct NameCase {
    const char* name;
    Transport transport;
    const char* line_name;
    const char* link_prefix;
    const char* shown_name;  // the link's last part as the report's text gives it
    bool hex;                // the report gives link_hex
    const char* said_name;   // the last part as stderr's "listening on"/"waiting for the PC on" shows it
};

void PrintTo(const NameCase& test, std::ostream* out) { *out << test.name; }

const NameCase NAME_CASES[] = {
    {"unix socket with a Latin-1 name", Transport::UNIX_SOCKET, "caf\xe9.sock", "unix:", "caf\xEF\xBF\xBD.sock", true,
     "caf\\xE9.sock"},
    {"serial link with a Latin-1 name", Transport::SERIAL_PTY, "tty\xe9", "serial:", "tty\xEF\xBF\xBD", true,
     "tty\\xE9"},
    {"unix socket with a UTF-8 name", Transport::UNIX_SOCKET, "caf\xC3\xA9.sock", "unix:", "caf\xC3\xA9.sock", false,
     "caf\xC3\xA9.sock"},
    {"unix socket whose name clears the screen", Transport::UNIX_SOCKET, "a\nb\x1b[2J.sock", "unix:",
     "a\nb\x1b[2J.sock", false, "a\\nb\\e[2J.sock"},
};

class LineNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LineNames, LeaveTheCardAndItsReportWhole) {
    const NameCase& test = GetParam();
    DeviceRig rig(test.transport, {}, test.line_name);
    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();
    const ChildResult pc = rig.start_pc().wait(std::chrono::seconds(60));
    const ChildResult device = rig.device().wait(std::chrono::seconds(10));
    EXPECT_EQ(pc.exit_code, 0) << pc.err;
    ASSERT_TRUE(device.exited) << "signal " << device.signal << ": " << device.err;
    EXPECT_EQ(device.exit_code, 0) << device.err;
    EXPECT_EQ(file_bytes(rig.card_path()), sim_card({}).card);

    const Bytes text = file_bytes(rig.report_path());
    ASSERT_TRUE(nlohmann::json::accept(text)) << std::string(text.begin(), text.end());
    const nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_EQ(report["complete"], true);
    const std::string line = test.transport == Transport::SERIAL_PTY ? rig.serial_path() : rig.socket_path();
    const std::string directory = line.substr(0, line.rfind('/') + 1);
    EXPECT_EQ(report["link"], test.link_prefix + directory + test.shown_name);
    if (test.hex) {
        ASSERT_TRUE(report.contains("link_hex")) << report;
        EXPECT_EQ(from_hex(report["link_hex"]), test.link_prefix + line);
    } else {
        EXPECT_FALSE(report.contains("link_hex")) << report;
    }
    const std::string said = test.transport == Transport::SERIAL_PTY ? "talverin-device: waiting for the PC on "
                                                                     : "talverin-device: listening on unix:";
    EXPECT_NE(device.err.find(said + directory + test.said_name + "\n"), std::string::npos) << device.err;
    EXPECT_EQ(device.err.find('\x1b'), std::string::npos) << device.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LineNames, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                             return joined_words(param.param.name);
                         });

}  // namespace
}  // namespace talverin::testing
