// TALVERIN.EXE under Unicorn on the virtual PC, each case against
// talverin-sim on a virtual PC set up the same way: the console, the exit
// code, the card, the wire, every port's registers and accesses, the break
// key, and what the files, the listings and the process were asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "exe_on_virtual_pc.h"
#include "machine_seen.h"
#include "support/console_texts.h"
#include "support/virtual_run.h"
#include "support/worked_example.h"
#include "talverin_exe.h"

namespace talverin::testing {
namespace {

struct ExeCase {
    const char* name;
    MachineSetup setup;
    // The tree, the misbehaviour and the break presses, the same on both.
    std::function<void(VirtualRun&)> stage;
    std::string tail;
    std::string input;
    // Written out by hand, so that both programs going wrong the same way
    // shows: the exit code, and how the console ends.
    std::uint8_t code;
    std::string console_end;
};

void PrintTo(const ExeCase& c, std::ostream* os) { *os << c.name; }

// TALVERIN_EXE_FIGURES=1: each case also counts the instructions emulated
// (which takes several times as long) and prints them with the bytes the
// card writer took.
bool figures_asked() {
    const char* asked = std::getenv("TALVERIN_EXE_FIGURES");
    return asked != nullptr && std::string(asked) == "1";
}

void print_figures(const char* name, const ExeOutcome& exe, double seconds, const VirtualRun& run) {
    const std::size_t bytes = run.pc.ports.device ? run.pc.ports.device->bytes_received() : 0;
    std::printf("figures: %s: %llu instructions, %zu bytes to the card writer", name,
                static_cast<unsigned long long>(exe.instructions), bytes);
    if (bytes > 0) {
        std::printf(", %.0f instructions a byte", static_cast<double>(exe.instructions) / static_cast<double>(bytes));
    }
    std::printf(", %.3f s with the count\n", seconds);
}

class ExeOnVirtualPc : public ::testing::TestWithParam<ExeCase> {
protected:
    void SetUp() override {
        const TalverinExe& exe = talverin_exe();
        if (exe.bytes.empty() && exe.named) FAIL() << "TALVERIN_DOS_EXE names " << exe.path << ", which is not there";
        if (exe.bytes.empty()) {
            GTEST_SKIP() << "no TALVERIN.EXE at " << exe.path
                         << " (./build.sh dos builds it; TALVERIN_DOS_EXE names another)";
        }
    }
};

TEST_P(ExeOnVirtualPc, DoesWhatTalverinSimDoes) {
    const ExeCase& c = GetParam();
    VirtualRun sim(c.input, c.setup);
    c.stage(sim);
    sim.set_tail(c.tail);
    const std::uint8_t sim_code = sim.run();
    ASSERT_EQ(sim_code, c.code) << sim.console();
    const std::string console = sim.console();
    ASSERT_EQ(console.substr(console.size() - std::min(console.size(), c.console_end.size())), c.console_end)
        << "the console's end";

    VirtualRun dos(c.input, c.setup);
    c.stage(dos);
    dos.set_tail(c.tail);
    ExeOptions options;
    options.count_instructions = figures_asked();
    const auto started = std::chrono::steady_clock::now();
    const ExeOutcome exe = run_exe_on(dos.pc, talverin_exe().bytes, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(exe.fault, "") << dos.console();
    EXPECT_EQ(exe.exit_code, sim_code);
    EXPECT_TRUE(exe.break_vectors_put_back);
    // Every press reached the program as its INT 1Bh.
    EXPECT_EQ(exe.breaks_delivered, dos.pc.ctrl_break.presses());
    expect_same_machine(machine_seen(dos), machine_seen(sim));
    if (figures_asked()) print_figures(c.name, exe, took.count(), dos);
}

void examples(VirtualRun& run) {
    // As talverin-sim maps the host by default: Z: is "/", its current
    // directory the source tree's.
    run.pc.disk.map_host_drive('Z', "/", TALVERIN_SOURCE_DIR);
}

// C:\SRC: A.TXT, B, and SUB\C.DAT of 70,000 bytes, more than the file
// buffer's 64 KB.
void big_file(VirtualRun& run) { stage_worked_example(run.pc.disk); }

VirtualNode& big_file_c_dat(VirtualRun& run) {
    big_file(run);
    return *run.pc.disk.find_file("C:\\SRC\\SUB\\C.DAT");
}

MachineSetup device_on(PortKind kind, unsigned slot) {
    MachineSetup setup;
    setup.device = PortName{kind, slot};
    return setup;
}

MachineSetup every_slot_listed(PortKind kind) {
    MachineSetup setup = device_on(kind, 3);
    setup.com_slots = {true, true, true, true};
    setup.lpt_slots = {true, true, true, true};
    return setup;
}

MachineSetup com1_ignoring_enqs() {
    MachineSetup setup = device_on(PortKind::COM, 0);
    setup.device_config.ignore_enqs = 3;
    return setup;
}

MachineSetup no_device() {
    MachineSetup setup;
    setup.device.reset();
    return setup;
}

const MachineSetup LPT1 = device_on(PortKind::LPT, 0);
const MachineSetup COM1 = device_on(PortKind::COM, 0);

// A press right after the program's Nth port read: the link opens at the
// 9th (LPT1) and the 24th (COM1).
std::function<void(VirtualRun&)> break_after_reads(std::uint64_t reads, void (*tree)(VirtualRun&) = big_file) {
    return [reads, tree](VirtualRun& run) {
        tree(run);
        run.pc.ctrl_break.press_after_reads(reads);
    };
}

// A press right after the card writer took its Nth byte since the link
// opened (0: as it opens). C.DAT's data unit runs from byte 168 to 70,174.
std::function<void(VirtualRun&)> break_after_bytes(std::uint64_t bytes) {
    return [bytes](VirtualRun& run) {
        big_file(run);
        run.pc.ctrl_break.press_after_device_bytes(bytes);
    };
}

std::function<void(VirtualRun&)> c_dat(std::function<void(VirtualNode&)> misbehaves) {
    return [misbehaves](VirtualRun& run) { misbehaves(big_file_c_dat(run)); };
}

const std::string C_DAT = "\n\rC:\\SRC\\SUB\\C.DAT";
const std::string C_DAT_SENDING = C_DAT + UNIT;

INSTANTIATE_TEST_SUITE_P(
    Cards, ExeOnVirtualPc,
    ::testing::Values(
        ExeCase{"examples_on_lpt1_detected", LPT1, examples, " examples", "", 0, COMPLETED},
        ExeCase{"examples_on_com1_detected", COM1, examples, " examples", "", 0, COMPLETED},
        ExeCase{"examples_on_lpt1_forced", LPT1, examples, " /P1 examples", "", 0, COMPLETED},
        ExeCase{"examples_on_com1_forced", COM1, examples, " /c1 examples", "", 0, COMPLETED},
        ExeCase{"big_file_on_lpt1_detected", LPT1, big_file, " C:\\SRC", "", 0, COMPLETED},
        ExeCase{"big_file_on_com1_detected", COM1, big_file, " C:\\SRC", "", 0, COMPLETED},
        ExeCase{"big_file_on_lpt1_forced", LPT1, big_file, " /P1 C:\\SRC", "", 0, COMPLETED},
        ExeCase{"big_file_on_com1_forced", COM1, big_file, " /C1 C:\\SRC", "", 0, COMPLETED},
        // Detection through every slot; LPT4's word is a port, not the
        // extended BIOS data area's segment.
        ExeCase{"every_slot_listed_device_on_lpt4", every_slot_listed(PortKind::LPT), examples, " examples", "", 0,
                COMPLETED},
        ExeCase{"every_slot_listed_device_on_com4", every_slot_listed(PortKind::COM), examples, " examples", "", 0,
                COMPLETED},
        ExeCase{"card_switches_and_path_typed_at_the_prompt", COM1, examples, " /T:1 /Y:2M /A:8 /D:2K",
                "examples\r\n", 0, COMPLETED}),
    [](const ::testing::TestParamInfo<ExeCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CtrlBreak, ExeOnVirtualPc,
    ::testing::Values(
        ExeCase{"in_detection_on_lpt1", LPT1, break_after_reads(4), " C:\\SRC", "", 1, DETECTING + BREAK},
        ExeCase{"in_detection_on_com1", COM1, break_after_reads(12), " C:\\SRC", "", 1, DETECTING + BREAK},
        ExeCase{"while_com1_lets_enqs_pass", com1_ignoring_enqs(), break_after_reads(150000), " C:\\SRC", "", 1,
                DETECTING + BREAK},
        ExeCase{"in_detection_with_no_device", no_device(), break_after_reads(100000), " C:\\SRC", "", 1,
                DETECTING + BREAK},
        // On the parallel cable the link is open once the device answers the
        // opening, which the program is still waiting for.
        ExeCase{"as_lpt1_opens", LPT1, break_after_bytes(0), " C:\\SRC", "", 1, DETECTING + BREAK},
        ExeCase{"as_com1_opens", COM1, break_after_bytes(0), " C:\\SRC", "", 1, DETECTING + UNIT + BREAK},
        ExeCase{"in_the_first_unit_on_lpt1", LPT1, break_after_bytes(5), " C:\\SRC", "", 1, DETECTING + UNIT + BREAK},
        ExeCase{"in_the_first_unit_on_com1", COM1, break_after_bytes(5), " /C1 C:\\SRC", "", 1,
                DETECTING + UNIT + BREAK},
        ExeCase{"mid_file_on_lpt1", LPT1, break_after_bytes(40000), " C:\\SRC", "", 1, C_DAT_SENDING + BREAK},
        ExeCase{"mid_file_on_com1", COM1, break_after_bytes(40000), " C:\\SRC", "", 1, C_DAT_SENDING + BREAK},
        ExeCase{"past_the_first_64_kb_on_com1", COM1, break_after_bytes(69000), " C:\\SRC", "", 1,
                C_DAT_SENDING + BREAK}),
    [](const ::testing::TestParamInfo<ExeCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FileErrors, ExeOnVirtualPc,
    ::testing::Values(
        ExeCase{"gone_since_the_scan_on_lpt1", LPT1, c_dat([](VirtualNode& f) { f.open_error = DOS_FILE_NOT_FOUND; }),
                " C:\\SRC", "", 255, C_DAT + "OPEN FILE HANDLE ERROR! ERROR NO:2"},
        ExeCase{"grown_since_the_scan_on_com1", COM1, c_dat([](VirtualNode& f) { f.length_when_opened = 70001; }),
                " C:\\SRC", "", 255, C_DAT + "LENGTH OF FILE HANDLE ERROR! ERROR NO:;"},
        ExeCase{"read_fails_mid_file_on_lpt1", LPT1,
                c_dat([](VirtualNode& f) {
                    f.read_error_at = 40000;
                    f.read_error = DOS_ACCESS_DENIED;
                }),
                " C:\\SRC", "", 255, C_DAT_SENDING + "READ FILE HANDLE ERROR! ERROR NO:5"},
        ExeCase{"shrunk_while_read_on_com1", COM1, c_dat([](VirtualNode& f) { f.short_read_at = 69000; }), " C:\\SRC",
                "", 255, C_DAT_SENDING + "READ FILE HANDLE ERROR! ERROR NO:N"}),
    [](const ::testing::TestParamInfo<ExeCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ExeOnVirtualPc,
    ::testing::Values(
        ExeCase{"unknown_switch", LPT1, big_file, " /X C:\\SRC", "", 255, "\n\rINADEQUATE INPUT PARAMETER!"},
        ExeCase{"type_past_the_digits", LPT1, big_file, " /T:@ C:\\SRC", "", 255, "\n\rINADEQUATE INPUT PARAMETER!"},
        ExeCase{"capacity_not_a_number", LPT1, big_file, " /Y:Z C:\\SRC", "", 255, "\n\rINADEQUATE CAPACITY NUMBER!"},
        ExeCase{"absent_parallel_port", LPT1, big_file, " /P2 C:\\SRC", "", 255, "\a\n\rInadequate port designation!"},
        ExeCase{"missing_path", LPT1, big_file, " C:\\NOPE", "", 255, "\n\rC:\\NOPE does not exist.\a"},
        ExeCase{"tree_too_large_for_the_card", COM1, big_file, " /T:1 /Y:1K C:\\SRC", "", 255,
                "\a\n\rImage too large for the card!"},
        ExeCase{"prompt_with_no_input", LPT1, big_file, "", "", 1, PROMPT + "^C\r\n"},
        ExeCase{"memory_refused", LPT1, [](VirtualRun& run) { run.pc.process.refuse_resize = true; }, " C:\\SRC", "",
                255, "\a\r\nMemory allocation error!"}),
    [](const ::testing::TestParamInfo<ExeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
