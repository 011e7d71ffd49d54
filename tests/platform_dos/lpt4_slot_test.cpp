// The LPT4 slot of the BIOS data area on DOS: a port base where there is
// one, absent where the word is the extended BIOS data area's segment.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/dos/lpt4_slot.h"
#include "support/case_name.h"

namespace talverin::testing {
namespace {

struct Slot {
    const char* what;
    std::uint16_t word_at_000e;
    std::uint16_t memory_kb;
    std::uint16_t ebda_segment;  // 0: the BIOS has no INT 15h AH=C1h
    std::uint16_t base;
};

void PrintTo(const Slot& slot, std::ostream* out) { *out << slot.what; }

class Lpt4Slot : public ::testing::TestWithParam<Slot> {};

TEST_P(Lpt4Slot, IsThePortOrNone) {
    const Slot& s = GetParam();
    EXPECT_EQ(dos::lpt4_base(s.word_at_000e, s.memory_kb, s.ebda_segment), s.base);
}

INSTANTIATE_TEST_SUITE_P(
    BiosDataArea, Lpt4Slot,
    ::testing::Values(Slot{"a port base, no EBDA", 0x2BC, 640, 0, 0x2BC},
                      Slot{"a port base beside an EBDA", 0x2BC, 639, 0x9FC0, 0x2BC},
                      Slot{"empty", 0x0000, 639, 0x9FC0, 0},
                      Slot{"the EBDA behind 639 KB", 0x9FC0, 639, 0, 0},
                      Slot{"the EBDA behind 638 KB", 0x9F80, 638, 0x9F80, 0},
                      Slot{"the EBDA the BIOS reports, moved below the memory size", 0x9C00, 639, 0x9C00, 0},
                      Slot{"the segment behind 640 KB", 0xA000, 640, 0, 0},
                      Slot{"a word that is neither", 0x9000, 639, 0x9FC0, 0x9000}),
    [](const ::testing::TestParamInfo<Slot>& slot) { return joined_words(slot.param.what); });

}  // namespace
}  // namespace talverin::testing
