// Which device each slot names, and where that came from, as the hosted
// port table and talverin-ports both read the environment.

#include <gtest/gtest.h>

#include "hosted_ports/scoped_env.h"
#include "ports/port_survey.h"

namespace talverin::testing {
namespace {

TEST(SlotSettings, DefaultsEnvironmentAndNone) {
    struct Case {
        const char* variable;
        std::optional<std::string> value;  // none: unset
        std::optional<std::string> path;
        bool from_environment;
    };
    // In the order of the port table, since the results are compared by index. An empty value
    // counts as unset and gives the default path; "none" in any mix of cases gives no path, yet
    // still counts as coming from the environment.
    const Case cases[] = {
        {"TALVERIN_COM1", std::nullopt, "/dev/ttyS0", false},
        {"TALVERIN_COM2", "", "/dev/ttyS1", false},
        {"TALVERIN_COM3", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
        {"TALVERIN_COM4", "NoNe", std::nullopt, true},
        {"TALVERIN_LPT1", std::nullopt, "/dev/parport0", false},
        {"TALVERIN_LPT2", "none", std::nullopt, true},
        {"TALVERIN_LPT3", "/dev/usb/lp0", "/dev/usb/lp0", true},
        {"TALVERIN_LPT4", "", "/dev/parport3", false},
    };
    ScopedEnv env;
    // All eight variables are set or cleared, so nothing in the environment the test was started
    // from can change the outcome.
    for (const Case& c : cases) env.set(c.variable, c.value);
    const std::vector<PortSlotSetting> settings = ports::port_table_settings();
    // Stops here on a mismatch, as the loop would otherwise index past the cases.
    ASSERT_EQ(settings.size(), std::size(cases));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(settings[i].variable, c.variable);
        // "TALVERIN_" is 9 characters, so "TALVERIN_COM3" leaves "COM3".
        EXPECT_EQ(settings[i].name, std::string(c.variable).substr(9));
        EXPECT_EQ(settings[i].kind, i < 4 ? PortKind::SERIAL : PortKind::PARALLEL);
        EXPECT_EQ(settings[i].path, c.path) << c.variable;
        EXPECT_EQ(settings[i].from_environment, c.from_environment) << c.variable;
    }
}

}  // namespace
}  // namespace talverin::testing
