// An image that cannot fit the card /Y names is refused after the scan,
// before any unit; without /Y (or with /Y:64M, stored as 0) only the 32-bit
// reach of the image's offsets limits it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

struct CapacityCase {
    const char* what;
    const char* switches;
    std::uint64_t f_size;
    std::uint64_t g_size;  // SUB\G
    const char* notice;    // empty: the image goes through
};

// The table: F and SUB in the root (64 + 16), SUB's link, G and terminator
// (80); with the 16 reserved bytes and the header the data start at 208.
TEST(ImageCapacity, RefusedBeforeAnyUnitWhenItCannotFit) {
    const CapacityCase cases[] = {
        {"ending exactly at 1 K", " /T:1 /Y:1K", 500, 316, ""},
        {"one byte over 1 K", " /T:1 /Y:1K", 500, 317, "talverin: the card image takes 1025 bytes, the card holds 1024\n"},
        {"/Y:64M, stored as 0", " /T:1 /Y:64M", 500, 317, ""},
        {"no /Y", "", 500, 317, ""},
        {"beyond 32-bit offsets", "", 0xFFFFFFFF, 0xFFFFFFFF,
         "talverin: the card image takes 8589934798 bytes, the card holds 4294967295\n"},
    };
    for (const CapacityCase& c : cases) {
        VirtualRun run;
        VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
        src.add_file("F", c.f_size);
        src.add_dir("SUB").add_file("G", c.g_size);
        run.set_tail(std::string(c.switches) + " C:\\SRC");
        const std::string notice = c.notice;
        if (!notice.empty()) {
            EXPECT_EQ(run.run(), 255) << c.what;
            EXPECT_EQ(run.console(), BANNER + DETECTING + "\a\n\rImage too large for the card!") << c.what;
            EXPECT_EQ(run.pc.ports.device->wire(), std::vector<std::uint8_t>{}) << c.what;
        } else {
            EXPECT_EQ(run.run(), 0) << c.what;
            EXPECT_TRUE(run.pc.ports.device->card().complete()) << c.what;
        }
        EXPECT_EQ(run.pc.notices.lines(), notice) << c.what;
    }
}

}  // namespace
}  // namespace talverin::testing
