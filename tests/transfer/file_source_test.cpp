// How the engine holds a source file: opened for reading only, closed
// before its request returns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exits.h"
#include "run/program.h"
#include "image/request_records.h"
#include "link/link_setup.h"
#include "platform/directory_listing.h"
#include "transfer/memory_map.h"
#include "transfer/transfer_engine.h"
#include "transfer_rig.h"

namespace talverin::testing {
namespace {

TEST(FileSource, ReadOnlyFileIsSent) {
    VirtualRun run;
    TwoFileTree tree(run, 5);
    tree.a.attribute = ATTR_READ_ONLY | ATTR_ARCHIVE;

    EXPECT_EQ(run.run(), 0) << run.console();

    const CardWriter& device = *run.pc.ports.device;
    EXPECT_TRUE(device.card().complete());
    EXPECT_TRUE(device.violations().empty());
    ASSERT_GE(device.card().units().size(), 2u);
    // Unit 0 is A's placement and unit 1 its data, hence the length of 3 for "abc".
    EXPECT_EQ(device.card().units()[1].length, 3u);
    EXPECT_TRUE(device.card().units()[1].sum_ok);
    // One open for A.TXT and one for B.DAT, both without write access, which a file marked
    // read-only would not grant.
    EXPECT_EQ(run.pc.files.open_modes, (std::vector<OpenMode>{OpenMode::READ_ONLY, OpenMode::READ_ONLY}));
}

// Issues the two requests by hand inside run_body instead of running the whole program, so the
// open and close counts can be sampled between them.
TEST(FileSource, EachFileIsClosedBeforeItsRequestReturns) {
    VirtualRun run;
    TwoFileTree tree(run, 5);
    struct Held {
        unsigned open_now, closes;
    };
    std::vector<Held> after_each;

    EXPECT_EQ(run.run_body([&](Program& program) {
        bind_placement_request(program.requests, SCRATCH_SEGMENT);
        setup_link(program);
        for (const char* path : {"C:\\SRC\\A.TXT", "C:\\SRC\\B.DAT"}) {
            set_file_path(program.requests, path);
            execute_transfer(program, program.requests.file.data());
            // Sampled straight after the request returns: {0, 1} for the first file, {0, 2} for
            // the second. A handle kept until the end of the run would show up here as a nonzero
            // open_now.
            after_each.push_back({run.pc.files.open_now, run.pc.files.closes});
        }
        // Ends the body with the code 0 expected below.
        exit_completed(program);
    }),
              0);

    ASSERT_EQ(after_each.size(), 2u);
    EXPECT_EQ(after_each[0].open_now, 0u);
    EXPECT_EQ(after_each[0].closes, 1u);
    EXPECT_EQ(after_each[1].open_now, 0u);
    EXPECT_EQ(after_each[1].closes, 2u);
}

}  // namespace
}  // namespace talverin::testing
