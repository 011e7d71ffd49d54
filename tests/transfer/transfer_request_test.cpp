// Reading the command text of a transfer request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"
#include "transfer/memory_map.h"
#include "transfer/transfer_engine.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

struct Parsed {
    std::uint8_t code;
    std::string console;
    TransferRequest request;
};

constexpr std::uint8_t PARSE_RETURNED = 77;

Parsed parse(const std::string& text) {
    VirtualRun run;
    Parsed parsed{};
    parsed.code = run.run_body([&](Program& program) {
        program.transfer.request.path.fill('#');  // what an earlier request left
        parse_transfer_request(program, reinterpret_cast<const std::uint8_t*>(text.data()));
        end_process(program, PARSE_RETURNED);
    });
    parsed.console = run.console();
    parsed.request = run.program().transfer.request;
    return parsed;
}

TEST(TransferRequest, MemoryFormReadsNineBytesAsNumbers) {
    struct Case {
        std::string text;
        bool etb;
        std::uint32_t address, length;
    };
    const Case cases[] = {
        // placement record: offset 0, segment 0x2000, length 8
        {"/U/I/M:\x00\x00\x00\x20\x08\x00\x00\x00\r\r"s, true, 0x20000, 8},
        // directory table: the blank after the colon is the offset's low byte
        {"/U/M: \x00\x00\x10\xC0\x00\x00\x00\r\r"s, false, 0x10020, 192},
        // image totals, options in lower case
        {"/u/m:\x12\x00\x00\x10\x06\x00\x00\x00\r\r"s, false, 0x10012, 6},
        // "/" and CR inside the numbers are numbers; a high length word
        {"/M:\x2F\x0D\x2F\x0D\x0D\x2F\x01\x00/I\r\r"s, true, 0x0D2F0u + 0x0D2F, 0x12F0D},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_EQ(p.code, PARSE_RETURNED) << p.console;
        EXPECT_TRUE(p.request.from_memory);
        EXPECT_EQ(p.request.etb, c.etb);
        EXPECT_EQ(p.request.block_address, c.address);
        EXPECT_EQ(p.request.block_length, c.length);
    }
}

TEST(TransferRequest, FileFormTakesTheLastRunAsThePath) {
    struct Case {
        std::string text;
        std::string path;
    };
    const std::string sixty_four(64, 'P');
    const Case cases[] = {
        {"/U/I   C:\\SRC\\A.TXT\r", "C:\\SRC\\A.TXT"},
        {"/u/i   /SRC\\A.TXT\r", "/SRC\\A.TXT"},  // a leading "/" is a path, not an option
        {"/U/I   C:\\MY DIR\\A.TXT\r", "DIR\\A.TXT"},
        {"/U/I   FIRST  SECOND   \r", "SECOND"},
        {"/U/I" + sixty_four + "\r", sixty_four},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_EQ(p.code, PARSE_RETURNED) << p.console;
        EXPECT_FALSE(p.request.from_memory);
        EXPECT_TRUE(p.request.etb);
        EXPECT_EQ(std::string(p.request.path.data()), c.path);
    }
}

TEST(TransferRequest, BadOptionOrOverlongPathIsABadParameter) {
    for (const std::string& text : {"/U/X   A\r"s, "/U/ A\r"s, "/U/\r"s, "/U/1/I   A\r"s,
                                   "/U/I   "s + std::string(65, 'P') + "\r"}) {
        const Parsed p = parse(text);
        EXPECT_EQ(p.code, 255) << text;
        EXPECT_EQ(p.console, "\n\rINADEQUATE INPUT PARAMETER!") << text;
    }
}

}  // namespace
}  // namespace talverin::testing
