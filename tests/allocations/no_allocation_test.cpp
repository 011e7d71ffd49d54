// No heap allocation from the start of the link's setup to the end of the
// transfer, in the program and the virtual PC together: complete transfers
// of the example tree and of 100 files of 80 KiB, with every allocation of
// the process counted while the run is in that stretch.

#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "card_files/image_to_send.h"
#include "control/driver.h"
#include "platform/linux/card_image_notices.h"
#include "platform/linux/command_tail.h"
#include "platform/virtual/virtual_pc.h"
#include "platform_hosted/temp_tree.h"
#include "support/hand_image.h"
#include "talverin_sim/sim_report.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
// Where the first counted allocation came from, for the failure's message.
void* first_frames[24];
int first_frame_count = 0;
// TALVERIN_TRACE_ALLOCATIONS set: every later one's callers on stderr too.
const bool trace_every = std::getenv("TALVERIN_TRACE_ALLOCATIONS") != nullptr;
// backtrace() allocates when first called, as it loads the unwinder.
const int unwinder_loaded = [] {
    void* frame[1];
    return backtrace(frame, 1);
}();

void count_allocation() {
    if (!counting.load(std::memory_order_relaxed)) return;
    if (allocations.fetch_add(1, std::memory_order_relaxed) == 0) {
        first_frame_count = backtrace(first_frames, 24);
    } else if (trace_every) {
        void* frames[24];
        const int count = backtrace(frames, 24);
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
        write(STDERR_FILENO, "--\n", 3);
    }
}

void* allocate(std::size_t size) {
    count_allocation();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    count_allocation();
    const auto align = static_cast<std::size_t>(alignment);
    if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace talverin::testing {
namespace {

std::string first_allocation() {
    std::string where;
    char** names = backtrace_symbols(first_frames, first_frame_count);
    for (int i = 0; names != nullptr && i < first_frame_count; ++i) {
        where += names[i];
        where += '\n';
    }
    std::free(names);
    return where;
}

// Counts from the moment detection begins, the first thing the link's
// setup does after installing the break handler, to the end of the last
// unit, right before the completion's exit.
class CountingProgress final : public Progress {
public:
    void detecting() override { counting = true; }
    void link_open() override {}
    void image(std::uint64_t) override {}
    void unit_begun() override {}
    void placing(std::uint32_t, std::uint32_t, const char*) override {}
    void unit_bytes(std::uint32_t) override {}
    void done() override { counting = false; }
};

// A console sink that keeps nothing, so the stream's own growth is not
// counted against the run.
class Discard final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void example_tree(VirtualNode& src) {
    src.add_file("CARD.INI", 24);
    src.add_file("README.TXT", 65);
    VirtualNode& docs = src.add_dir("DOCS");
    docs.add_file("FILLER.DAT", 3'049);
    docs.add_file("NOTES.TXT", 39);
}

void hundred_files(VirtualNode& src) {
    for (int i = 0; i < 100; ++i) {
        // Appended, out of the way of GCC 12's bogus -Wrestrict at -O3.
        std::string name = "F";
        name += std::to_string(i);
        name += ".DAT";
        src.add_file(name, 80 * 1024);
    }
}

struct RunCase {
    const char* name;
    void (*stage)(VirtualNode& src);
    PortName device;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class NoAllocation : public ::testing::TestWithParam<RunCase> {};

TEST_P(NoAllocation, FromTheLinksSetupToTheEndOfTheTransfer) {
    const RunCase& c = GetParam();
    Discard sink;
    std::ostream console_out(&sink);
    std::istream console_in(nullptr);
    MachineSetup setup;
    setup.device = c.device;
    // As talverin-sim runs without --wire.
    setup.device_config.keep_wire = false;
    auto pc = std::make_unique<VirtualPc>(console_in, console_out, setup);
    c.stage(pc->disk.drive('C').add_dir("SRC"));
    const char tail[] = " C:\\SRC";
    pc->process.tail = CommandTail::from(tail, sizeof tail - 1);
    CountingProgress progress;
    const Platform platform = pc->platform();
    const Platform counted{platform.process,    platform.console,   platform.listing,
                           platform.files,      platform.ctrl_break, platform.port_table,
                           platform.port_io,    platform.notices,   progress};
    allocations = 0;
    first_frame_count = 0;
    const std::uint8_t code = run_program(counted);
    counting = false;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(pc->ports.device->card().complete());
    EXPECT_EQ(allocations.load(), 0u) << "the first one:\n" << first_allocation();
}

INSTANTIATE_TEST_SUITE_P(Runs, NoAllocation,
                         ::testing::Values(RunCase{"ExampleTreeParallel", example_tree, {PortKind::LPT, 0}},
                                           RunCase{"HundredFilesParallel", hundred_files, {PortKind::LPT, 0}},
                                           RunCase{"ExampleTreeSerial", example_tree, {PortKind::COM, 0}},
                                           RunCase{"HundredFilesSerial", hundred_files, {PortKind::COM, 0}}),
                         [](const auto& run) { return std::string(run.param.name); });

// An image of a directory DIRECTRY holding LONGNAME.TXT, 100,000 bytes: a
// card path longer than a string holds without the heap, data read in
// more than one piece.
ImageBytes long_path_image() {
    constexpr std::uint32_t SIZE = 100'000;
    ImageBytes image(176 + SIZE, 0x5A);
    std::fill_n(image.begin(), 176, std::uint8_t{0});
    put_totals(image, 176, 176 + SIZE);
    put_entry(image, 48, "DIRECTRY   ", 0x10, 96, 80);
    put_link(image, 96, 48);
    put_entry(image, 128, "LONGNAMETXT", 0x20, 176, SIZE);
    return image;
}

class NoAllocationFromAnImage : public ::testing::TestWithParam<RunCase> {};

TEST_P(NoAllocationFromAnImage, FromTheLinksSetupToTheEndOfTheTransfer) {
    TempTree tree;
    write_image(tree.path("card.img"), long_path_image());
    cardimg::ImageToSend image;
    std::vector<std::string> errors;
    ASSERT_TRUE(image.open(tree.path("card.img"), errors));
    Discard sink;
    std::ostream console_out(&sink);
    std::istream console_in(nullptr);
    MachineSetup setup;
    setup.device = GetParam().device;
    setup.device_config.keep_wire = false;
    auto pc = std::make_unique<VirtualPc>(console_in, console_out, setup);
    CountingProgress progress;
    const Platform platform = pc->platform();
    ASSERT_TRUE(image.walk(platform, errors));
    CardImageNotices notices(platform.notices, image.files(), console_out, "");
    const Platform counted{platform.process,    platform.console,   platform.listing,
                           image.files(),       platform.ctrl_break, platform.port_table,
                           platform.port_io,    notices,            progress};
    const CardImageInput input = image.input();
    allocations = 0;
    first_frame_count = 0;
    const std::uint8_t code = run_program(counted, RunOptions{.card_image = &input});
    counting = false;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(pc->ports.device->card().complete());
    EXPECT_EQ(allocations.load(), 0u) << "the first one:\n" << first_allocation();
}

INSTANTIATE_TEST_SUITE_P(Runs, NoAllocationFromAnImage,
                         ::testing::Values(RunCase{"Parallel", nullptr, {PortKind::LPT, 0}},
                                           RunCase{"Serial", nullptr, {PortKind::COM, 0}}),
                         [](const auto& run) { return std::string(run.param.name); });

// talverin-sim's JSON report costs a run nothing unless --report asks for
// it: on a tree of many files it would be most of the run's allocations.
TEST(SimReportAllocations, NoneWithoutAFileThatAsksForIt) {
    Discard sink;
    std::ostream console_out(&sink);
    std::istream console_in(nullptr);
    MachineSetup setup;
    setup.device_config.keep_wire = false;
    auto pc = std::make_unique<VirtualPc>(console_in, console_out, setup);
    hundred_files(pc->disk.drive('C').add_dir("SRC"));
    const char tail[] = " C:\\SRC";
    pc->process.tail = CommandTail::from(tail, sizeof tail - 1);
    ASSERT_EQ(run_program(pc->platform()), 0);

    SimOutputFile not_asked("");
    allocations = 0;
    first_frame_count = 0;
    counting = true;
    const bool unasked_written = write_sim_report(not_asked, *pc, 0, 0);
    counting = false;
    EXPECT_TRUE(unasked_written);
    EXPECT_EQ(allocations.load(), 0u) << "the first one:\n" << first_allocation();

    const std::string path = ::testing::TempDir() + "sim_report_allocations.json";
    {
        SimOutputFile asked(path);
        SimOutputFile* const files[] = {&asked};
        ASSERT_TRUE(open_sim_outputs(files));
        allocations = 0;
        counting = true;
        const bool asked_written = write_sim_report(asked, *pc, 0, 0);
        counting = false;
        EXPECT_TRUE(asked_written);
        // The same count seen where the report is made: the zero above is
        // not a counter that missed it.
        EXPECT_GT(allocations.load(), 100u);
    }
    std::ifstream written(path);
    const std::string text{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    EXPECT_TRUE(text.starts_with("{\n  \"break_state_restored\": true,\n  \"bytes_received\": ")) << text;
    EXPECT_NE(text.find("\"complete\": true,\n  \"exit_code\": 0,\n  \"link\": \"lpt1\",\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace talverin::testing
