// One request, one unit on the wire: length, data, sum, terminator, and the
// reads that fetch a file's data.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "run/exits.h"
#include "run/program.h"
#include "image/card_records.h"
#include "image/request_records.h"
#include "link/link_setup.h"
#include "transfer/memory_map.h"
#include "transfer/transfer_engine.h"
#include "transfer_rig.h"

namespace talverin::testing {
namespace {

// Stages what a request names and returns its command text.
using Request = std::function<const std::uint8_t*(VirtualRun&, Program&)>;

// The builder's file request for C:\SRC\F.DAT; `content` empty: the file
// holds `size` counting bytes.
Request file_request(const Bytes& content, std::uint64_t size = 0) {
    // Captures by value, because the request runs inside the test, long after the arguments of
    // this call are gone. When `content` is given, its own size is used and `size` is ignored.
    return [content, size](VirtualRun& run, Program& program) {
        VirtualNode& file =
            run.pc.disk.drive('C').add_dir("SRC").add_file("F.DAT", content.empty() ? size : content.size());
        if (!content.empty()) file.content = content;
        set_file_path(program.requests, "C:\\SRC\\F.DAT");
        return program.requests.file.data();
    };
}

// The request's text stays as the program has it; only the record it refers to is filled in. That
// works because the test binds the placement request to the scratch segment before it calls this.
Request placement_request(const Bytes& record) {
    return [record](VirtualRun&, Program& program) {
        std::copy(record.begin(), record.end(), program.scratch_record.begin());
        return program.requests.placement.data();
    };
}

// The six total bytes are put into the image's header at HEADER_DATA_START, where the totals
// request picks them up.
Request totals_request(const Bytes& totals) {
    return [totals](VirtualRun&, Program& program) {
        std::copy(totals.begin(), totals.end(), program.image.at(HEADER_DATA_START));
        return program.requests.image_totals.data();
    };
}

// A length of zero still has to give a complete unit: four length bytes, a sum of zero and the
// terminator, with no data between.
Request empty_table_request() {
    return [](VirtualRun&, Program& program) {
        set_table_length(program.requests, 0);
        return program.requests.directory_table.data();
    };
}

struct FramingCase {
    const char* name;
    Request request;
    // The exact wire bytes: a 4-byte length, the data, a 2-byte sum and a terminator, numbers low
    // byte first. The sum covers the data alone, modulo 65,536: "abc" gives 0x61 + 0x62 + 0x63 =
    // 0x126, sent as 26 01. File and placement units end in 0x17, totals and table units in 0x04.
    Bytes unit;
    // Byte counts of the file reads in order; empty for requests served from memory and for an
    // empty file.
    std::vector<std::uint16_t> reads;
};

// Lets a failing case be reported by name instead of by a dump of its fields.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class UnitFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(UnitFraming, SendsExactlyTheUnit) {
    const FramingCase& c = GetParam();
    MachineSetup setup;
    setup.device_config.check_units = false;  // single units, not a card image
    VirtualRun run("", setup);

    // The placement binding and the link have to be in place before a transfer. c.request is an
    // argument of execute_transfer, so the file or record is staged before the engine starts on
    // the command text.
    const std::uint8_t code = run.run_body([&](Program& program) {
        bind_placement_request(program.requests, SCRATCH_SEGMENT);
        setup_link(program);
        execute_transfer(program, c.request(run, program));
        exit_completed(program);
    });

    EXPECT_EQ(code, 0) << run.console();
    // UNIT appears once, so a request that announced a second unit would fail here even before the
    // wire is compared.
    EXPECT_EQ(run.console(), DETECTING + UNIT + COMPLETED);
    const Bytes& wire = run.pc.ports.device->wire();
    // Printed whole, a mismatch of 70 KB would tell nothing.
    EXPECT_TRUE(wire == c.unit) << "wire of " << wire.size() << " bytes, " << c.unit.size()
                                << " expected; first difference at byte "
                                << std::mismatch(wire.begin(), wire.end(), c.unit.begin(), c.unit.end()).first -
                                       wire.begin();
    // Reads are at most 32,768 bytes, two to a full block of 65,536. A file of 74,565 bytes leaves
    // 74,565 - 65,536 = 9,029 for a third read, while one of exactly 65,536 causes no further read
    // to look for the end.
    EXPECT_EQ(run.pc.files.read_counts, c.reads);
}

// Sums of the counting bytes: a full cycle 0..250 adds up to 31,375.
//   65,536 = 261 cycles + 0..24:  261 * 31,375 + 300 = 8,189,175 = 0xF4F7 mod 65,536
//   65,537 = 261 cycles + 0..25:  8,188,875 + 325   = 8,189,200 = 0xF510 mod 65,536
//   74,565 = 297 cycles + 0..17:  297 * 31,375 + 153 = 9,318,528 = 0x3080 mod 65,536
INSTANTIATE_TEST_SUITE_P(
    Requests, UnitFraming,
    ::testing::Values(
        FramingCase{"empty_file", file_request({}, 0), {0, 0, 0, 0, 0, 0, 0x17}, {}},
        FramingCase{"abc", file_request({'a', 'b', 'c'}), {3, 0, 0, 0, 0x61, 0x62, 0x63, 0x26, 0x01, 0x17}, {3}},
        FramingCase{"sum_reaches_ffff", file_request(Bytes(257, 0xFF)),
                    join({{0x01, 0x01, 0, 0}, Bytes(257, 0xFF), {0xFF, 0xFF, 0x17}}), {257}},
        FramingCase{"sum_wraps", file_request(Bytes(258, 0xFF)),
                    join({{0x02, 0x01, 0, 0}, Bytes(258, 0xFF), {0xFE, 0x00, 0x17}}), {258}},
        FramingCase{"one_full_block", file_request({}, 65536),
                    join({{0x00, 0x00, 0x01, 0x00}, counting(65536), {0xF7, 0xF4, 0x17}}), {32768, 32768}},
        FramingCase{"full_block_and_one_byte", file_request({}, 65537),
                    join({{0x01, 0x00, 0x01, 0x00}, counting(65537), {0x10, 0xF5, 0x17}}), {32768, 32768, 1}},
        FramingCase{"full_block_and_a_rest", file_request({}, 74565),
                    join({{0x45, 0x23, 0x01, 0x00}, counting(74565), {0x80, 0x30, 0x17}}), {32768, 32768, 9029}},
        // Offset 240, size 100.
        FramingCase{"placement_record", placement_request({0xF0, 0, 0, 0, 0x64, 0, 0, 0}),
                    {0x08, 0, 0, 0, 0xF0, 0, 0, 0, 0x64, 0, 0, 0, 0x54, 0x01, 0x17}, {}},
        // data_start 240, image_end 70,345.
        FramingCase{"image_totals", totals_request({0xF0, 0x00, 0xC9, 0x12, 0x01, 0x00}),
                    {0x06, 0, 0, 0, 0xF0, 0x00, 0xC9, 0x12, 0x01, 0x00, 0xCC, 0x01, 0x04}, {}},
        FramingCase{"empty_memory_block", empty_table_request(), {0, 0, 0, 0, 0, 0, 0x04}, {}}),
    [](const ::testing::TestParamInfo<FramingCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
