// The harness itself, on small DOS programs assembled by hand: a Ctrl-Break
// lands right after the port access it came in, before the next
// instruction, whether or not the harness has trimmed its hooks; and what
// it cannot serve stops the run with a fault, never with a made-up answer.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "exe_on_virtual_pc.h"
#include "support/byte_runs.h"

namespace talverin::testing {
namespace {

// An EXE of `code`, which starts at CS:0000, with 256 bytes of stack behind
// it.
Bytes exe_of(const Bytes& code) {
    const std::size_t file = 32 + code.size();
    const std::size_t stack_segment = (code.size() + 15) / 16;
    auto lo = [](std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](std::size_t v) { return static_cast<std::uint8_t>(v >> 8 & 0xFF); };
    Bytes exe{'M', 'Z', lo(file % 512), hi(file % 512), lo((file + 511) / 512), hi((file + 511) / 512),
              0, 0,              // relocations
              2, 0,              // header paragraphs
              0x20, 0,           // minimum allocation
              0xFF, 0xFF,        // maximum allocation
              lo(stack_segment), hi(stack_segment),
              0x00, 0x01,        // SP
              0, 0,              // checksum
              0, 0, 0, 0,        // IP, CS
              0x1C, 0, 0, 0};
    exe.resize(32, 0);
    exe.insert(exe.end(), code.begin(), code.end());
    return exe;
}

// Puts its INT 1Bh handler in, then reads LPT1's status `loops` times,
// counting the reads done in CX after each. The handler keeps CL, and the
// program ends with it: a break right after the Nth read ends it with
// N - 1, the count not yet raised for that read.
Bytes counting_reads(std::uint16_t loops) {
    return {
        0x0E,                                             // 0000 push cs
        0x1F,                                             // 0001 pop ds
        0xBA, 0x1E, 0x00,                                 // 0002 mov dx, handler
        0xB8, 0x1B, 0x25,                                 // 0005 mov ax, 251Bh
        0xCD, 0x21,                                       // 0008 int 21h
        0xBA, 0x79, 0x03,                                 // 000A mov dx, 379h
        0x31, 0xC9,                                       // 000D xor cx, cx
        0xEC,                                             // 000F in al, dx
        0x41,                                             // 0010 inc cx
        0x81, 0xF9, static_cast<std::uint8_t>(loops),     // 0011 cmp cx, loops
        static_cast<std::uint8_t>(loops >> 8),
        0x72, 0xF8,                                       // 0015 jb 000F
        0xA0, 0x24, 0x00,                                 // 0017 mov al, [kept]
        0xB4, 0x4C,                                       // 001A mov ah, 4Ch
        0xCD, 0x21,                                       // 001C int 21h
        0x2E, 0x88, 0x0E, 0x24, 0x00,                     // 001E handler: mov cs:[kept], cl
        0xCF,                                             // 0023 iret
        0xFF,                                             // 0024 kept
    };
}

// 5,000 reads at one IN, enough for the harness to trim its hooks to the
// one after it; then, as counting_reads(100), at another IN it meets only
// then.
const Bytes COUNTING_AT_A_SECOND_IN = {
    0x0E,                          // 0000 push cs
    0x1F,                          // 0001 pop ds
    0xBA, 0x28, 0x00,              // 0002 mov dx, handler
    0xB8, 0x1B, 0x25,              // 0005 mov ax, 251Bh
    0xCD, 0x21,                    // 0008 int 21h
    0xBA, 0x79, 0x03,              // 000A mov dx, 379h
    0x31, 0xC9,                    // 000D xor cx, cx
    0xEC,                          // 000F in al, dx
    0x41,                          // 0010 inc cx
    0x81, 0xF9, 0x88, 0x13,        // 0011 cmp cx, 5000
    0x72, 0xF8,                    // 0015 jb 000F
    0x31, 0xC9,                    // 0017 xor cx, cx
    0xEC,                          // 0019 in al, dx
    0x41,                          // 001A inc cx
    0x81, 0xF9, 0x64, 0x00,        // 001B cmp cx, 100
    0x72, 0xF8,                    // 001F jb 0019
    0xA0, 0x2E, 0x00,              // 0021 mov al, [kept]
    0xB4, 0x4C,                    // 0024 mov ah, 4Ch
    0xCD, 0x21,                    // 0026 int 21h
    0x2E, 0x88, 0x0E, 0x2E, 0x00,  // 0028 handler: mov cs:[kept], cl
    0xCF,                          // 002D iret
    0xFF,                          // 002E kept
};

const Bytes END = {0xB8, 0x00, 0x4C, 0xCD, 0x21};  // mov ax, 4C00h; int 21h

struct HarnessCase {
    const char* name;
    Bytes code;
    std::optional<std::uint64_t> break_after_reads;
    // Either the code it ends with, or a piece of the fault it stops with.
    std::optional<std::uint8_t> code_ended_with;
    std::string fault_says;
};

void PrintTo(const HarnessCase& c, std::ostream* os) { *os << c.name; }

class Harness : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(Harness, RunsTheProgramAsACpuWould) {
    const HarnessCase& c = GetParam();
    std::istringstream in;
    std::ostringstream out;
    MachineSetup setup;
    setup.device.reset();
    VirtualPc pc(in, out, setup);
    if (c.break_after_reads) pc.ctrl_break.press_after_reads(*c.break_after_reads);

    const ExeOutcome outcome = run_exe_on(pc, exe_of(c.code));

    if (c.code_ended_with) {
        EXPECT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.exit_code, c.code_ended_with);
        EXPECT_EQ(outcome.breaks_delivered, c.break_after_reads ? 1u : 0u);
    } else {
        EXPECT_EQ(outcome.exit_code, std::nullopt);
        EXPECT_NE(outcome.fault.find(c.fault_says), std::string::npos) << outcome.fault;
    }
}

Bytes then_end(Bytes code) {
    code.insert(code.end(), END.begin(), END.end());
    return code;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Harness,
    ::testing::Values(
        HarnessCase{"break_right_after_the_37th_read", counting_reads(100), 37, 36, ""},
        // 9,000 reads in, the hooks are down to the one after the IN:
        // 8,999 is 2327h.
        HarnessCase{"break_right_after_the_9000th_read_with_the_hooks_trimmed", counting_reads(10000), 9000, 0x27,
                    ""},
        // The 50th read at the second IN: 5,050th in all.
        HarnessCase{"break_at_a_port_instruction_met_after_the_trim", COUNTING_AT_A_SECOND_IN, 5050, 49, ""},
        HarnessCase{"no_break_pressed", counting_reads(100), std::nullopt, 0xFF, ""},
        HarnessCase{"dos_service_it_does_not_serve", then_end({0xB4, 0x30, 0xCD, 0x21}), std::nullopt,
                    std::nullopt, "does not serve this INT 21h service (AX=30"},
        HarnessCase{"divide_error", then_end({0x31, 0xC9, 0xF7, 0xF1}), std::nullopt, std::nullopt, "INT 00h"},
        HarnessCase{"word_port_access", then_end({0xBA, 0x79, 0x03, 0xED}), std::nullopt, std::nullopt,
                    "2-byte port access"}),
    [](const ::testing::TestParamInfo<HarnessCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
