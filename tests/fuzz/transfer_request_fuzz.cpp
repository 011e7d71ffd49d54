// The transfer request parser over arbitrary command texts. It either
// returns or ends the program with a bad parameter; a file request's path
// is a blank-free run of at most 64 characters.
//
// The parser reads a text to its CR, and a "/M" option's nine bytes (the
// separator and four words) whatever they hold, CR included, then the byte
// behind them. Every text the builder writes meets that: a memory request
// ends with its words and two CRs, a file request with a CR. An arbitrary
// input is made to meet it too: it is followed by CRs enough for a "/M" at
// its very end, and the whole lies on the heap at the end of its block, so
// that any read beyond is caught.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_target.h"
#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"
#include "transfer/transfer_engine.h"

namespace {

using namespace talverin;
using talverin::fuzz::require;

constexpr std::uint8_t PARSE_RETURNED = 77;
// The CR that ends the text, then the nine bytes of a "/M" whose "M" is
// the input's last byte and the byte the parser reads behind them.
constexpr std::size_t CLOSING_CRS = 1 + 9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = size + CLOSING_CRS;
    const auto text = std::make_unique<std::uint8_t[]>(length);
    std::copy_n(data, size, text.get());
    std::fill_n(text.get() + size, CLOSING_CRS, std::uint8_t{'\r'});

    // No card writer: the parser never reaches the link, and the device's
    // card memory would cost each input more than its parse.
    MachineSetup no_device;
    no_device.device.reset();
    talverin::testing::VirtualRun run("", no_device);
    const std::uint8_t code = run.run_body([&](Program& program) {
        program.transfer.request.path.fill('#');  // what an earlier request left
        parse_transfer_request(program, text.get());
        end_process(program, PARSE_RETURNED);
    });
    const TransferRequest& request = run.program().transfer.request;

    if (code != PARSE_RETURNED) {
        require(code == EXIT_ERROR, "the parse returns or ends with the error code");
        require(run.console() == "\n\rINADEQUATE INPUT PARAMETER!", "the parse fails with a bad parameter only");
        return 0;
    }
    require(run.console().empty(), "a parse that returns prints nothing");
    if (request.from_memory) return 0;
    const char* end = static_cast<const char*>(std::memchr(request.path.data(), '\0', request.path.size()));
    require(end != nullptr, "the path is ended by a NUL within its field");
    const std::string path(request.path.data(), end);
    require(path.size() <= REQUEST_PATH_MAX, "the path has at most 64 characters");
    require(path.find_first_of(" \r") == std::string::npos, "the path holds no blank or CR");
    return 0;
}
