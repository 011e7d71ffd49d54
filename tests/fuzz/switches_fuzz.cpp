// The switch parser over arbitrary command tails. It either returns at the
// tail's CR or ends the program through an exit; the positional text stays
// within its capacity and holds no blank or "/"; of the header it changes
// the card parameters' fields only.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>

#include "cmdline/switches.h"
#include "control/driver.h"
#include "fuzz_target.h"
#include "image/card_records.h"
#include "run/exits.h"
#include "run/messages.h"
#include "run/program.h"
#include "support/virtual_run.h"

namespace {

using namespace talverin;
using talverin::fuzz::require;

constexpr std::uint8_t PARSE_RETURNED = 77;

bool is_parameter_byte(std::size_t offset) {
    for (const std::size_t word : {HEADER_COMMON_CAPACITY, HEADER_ATTRIBUTE_CAPACITY, HEADER_ATTRIBUTE_PAGE_SIZE}) {
        if (offset == word || offset == word + 1) return true;
    }
    return offset == HEADER_COMMON_TYPE || offset == HEADER_ATTRIBUTE_TYPE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // DOS hands over no longer tail.
    if (size > CommandTail::MAX_CHARS) return 0;
    // On the heap and ending with its text, so that a read past the tail is
    // caught; the bytes behind the CR are NULs, which no handler stops at.
    const auto tail = std::make_unique<CommandTail>(CommandTail::from(reinterpret_cast<const char*>(data), size));

    // No card writer: the parser never reaches the link, and the device's
    // card memory would cost each input more than its parse.
    MachineSetup no_device;
    no_device.device.reset();
    talverin::testing::VirtualRun run("", no_device);
    std::array<std::uint8_t, CARD_HEADER_SIZE> header_before{};
    const std::uint8_t code = run.run_body([&](Program& program) {
        std::copy_n(program.image.block.begin(), CARD_HEADER_SIZE, header_before.begin());
        parse_switches(program, *tail, switch_descriptor(program));
        end_process(program, PARSE_RETURNED);
    });
    const Program& program = run.program();

    require(code == PARSE_RETURNED || code == EXIT_ERROR, "the parse returns or ends with the error code");
    if (code == PARSE_RETURNED) require(run.console().empty(), "a parse that returns prints nothing");
    require(program.source_path_length <= SOURCE_PATH_CAPACITY, "the positional text fits its capacity");
    for (std::uint8_t i = 0; i < program.source_path_length; ++i) {
        const char c = program.path_buffer[i];
        require(c != ' ' && c != '/' && c != '\r', "the positional text holds no blank, slash or CR");
    }
    for (std::size_t i = 0; i < CARD_HEADER_SIZE; ++i) {
        if (!is_parameter_byte(i)) {
            require(program.image.block[i] == header_before[i], "only the card parameters' fields change");
        }
    }
    return 0;
}
