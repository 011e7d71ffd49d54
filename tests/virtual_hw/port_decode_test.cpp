// The bus's address decoding, on both sides of the ISA range's end, where
// the decode changes form: each address reaches its chip at its offset,
// the first range mapped wins where two overlap, and everything else floats
// high and is counted as unmapped.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/virtual/port_bus.h"

namespace talverin::testing {
namespace {

// Reads give its id and the offset; writes are kept.
class EchoChip final : public PortRegisters {
public:
    explicit EchoChip(std::uint8_t id) : id_(id) {}
    std::uint8_t read(std::uint16_t offset) override { return static_cast<std::uint8_t>(id_ | offset); }
    void write(std::uint16_t offset, std::uint8_t value) override { writes.emplace_back(offset, value); }
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;

private:
    std::uint8_t id_;
};

struct DecodeCase {
    std::uint16_t address;
    std::uint8_t read;  // what a read gives
};

TEST(PortDecode, EachAddressReachesItsChipAtItsOffset) {
    VirtualPortBus bus;
    EchoChip below(0x10), across(0x20), high(0x40), overlapping(0x80);
    bus.map(0x3F8, 4, &below);
    bus.map(0x3FC, 8, &across);  // 0x3FC..0x403, over the ISA range's end
    bus.map(0xFFF8, 8, &high);   // up to the last address
    bus.map(0x3FA, 4, &overlapping);
    const DecodeCase cases[] = {
        {0x3F7, 0xFF}, {0x3F8, 0x10}, {0x3FB, 0x13}, {0x3FC, 0x20}, {0x3FF, 0x23}, {0x400, 0x24},
        {0x403, 0x27}, {0x404, 0xFF}, {0x3FA, 0x12}, {0x3FD, 0x21}, {0xFFF7, 0xFF}, {0xFFF8, 0x40},
        {0xFFFF, 0x47}, {0x0000, 0xFF}, {0x8000, 0xFF},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(bus.port_in(c.address), c.read) << std::hex << c.address;

    bus.port_out(0x401, 0xA1);
    bus.port_out(0xFFFF, 0xA2);
    bus.port_out(0x3FE, 0xA3);
    bus.port_out(0x1234, 0xA4);
    EXPECT_EQ(across.writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{5, 0xA1}, {2, 0xA3}}));
    EXPECT_EQ(high.writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{7, 0xA2}}));
    // The ranges mapped before it took all four of the last range's
    // addresses, so it decodes none.
    EXPECT_TRUE(overlapping.writes.empty());

    EXPECT_EQ(bus.counts(0x3F8).reads, 3u);
    EXPECT_EQ(bus.counts(0x3FC).reads, 5u);
    EXPECT_EQ(bus.counts(0x3FC).writes, 2u);
    EXPECT_EQ(bus.counts(0xFFF8).reads, 2u);
    EXPECT_EQ(bus.counts(0xFFF8).writes, 1u);
    EXPECT_EQ(bus.counts(0x3FA).reads, 0u);
    EXPECT_EQ(bus.unmapped().reads, 5u);
    EXPECT_EQ(bus.unmapped().writes, 1u);
    EXPECT_EQ(bus.reads(), 15u);
}

}  // namespace
}  // namespace talverin::testing
