// The driver's source path: typed at the prompt, or checked by a listing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/driver.h"
#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

// Reads by the stored length rather than up to a terminator, so the result is exactly what the
// program counts as the path.
std::string typed_path(Program& program) {
    return std::string(program.path_buffer.data(), program.source_path_length);
}

TEST(PromptSourcePath, TypedLineIsTakenAsTyped) {
    struct Case {
        std::string line;
        std::string path;
    };
    const std::string seventy(70, 'x');
    const std::vector<Case> cases = {
        {"c:\\My Dir \n", "c:\\My Dir "},  // spaces and case kept
        {"\n", ""},                        // empty: the run goes on with an empty path
        {"C:\\SRC\r\n", "C:\\SRC"},
        {seventy + "\n", std::string(65, 'x')},  // 66 bytes with the CR
        {"C:\\LAST", "C:\\LAST"},                // end of input ends the line
    };
    for (const Case& c : cases) {
        VirtualRun run(c.line);
        std::string typed;
        // Starts as 0, so the CR expected below can only come from the buffer.
        char after = 0;
        run.run_body([&](Program& program) {
            start_up(program, "$");
            prompt_source_path(program);
            typed = typed_path(program);
            // The byte just past the counted path. For "C:\SRC" the length is 6 and path_buffer[6]
            // must hold the CR; the same goes for a line cut to 65 characters and one ended by the
            // end of input.
            after = program.path_buffer[program.source_path_length];
            exit_plain(program, "$");
        });
        EXPECT_EQ(typed, c.path) << c.line;
        EXPECT_EQ(after, '\r') << c.line;
    }
}

// Gives the answer fixed at construction whatever the pattern, and notes pattern and mask before
// answering, so a failed search is on record too.
class RecordingListing final : public DirectoryListing {
public:
    explicit RecordingListing(bool found) : found_(found) {}
    std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) override {
        patterns.emplace_back(pattern);
        masks.push_back(mask);
        if (!found_) return std::nullopt;
        SearchMatch match;
        match.attribute = ATTR_ARCHIVE;  // a plain file passes too
        return match;
    }
    std::optional<SearchMatch> find_next() override { return std::nullopt; }
    DosError find_error() const override { return DOS_NO_MORE_FILES; }

    std::vector<std::string> patterns;
    std::vector<std::uint8_t> masks;

private:
    bool found_;
};

// Lays down the path and its length but no terminator. Because of the 'Z' behind it,
// check_source_path has to end the string itself, or find_first would see "C:\SRCZ" instead of
// "C:\SRC". The path must be shorter than the buffer and at most 255 bytes, since the length is
// kept in one byte.
void put_command_line_path(Program& program, const std::string& path) {
    std::copy(path.begin(), path.end(), program.path_buffer.begin());
    program.path_buffer[path.size()] = 'Z';  // whatever was there before
    program.source_path_length = static_cast<std::uint8_t>(path.size());
}

TEST(CheckSourcePath, ListsExactlyThePathWithTheDirectoryMask) {
    VirtualRun run;
    RecordingListing listing(true);
    run.listing_override = &listing;
    run.run_body([](Program& program) {
        put_command_line_path(program, "C:\\SRC");
        check_source_path(program);
        exit_restoring(program);
    });
    ASSERT_EQ(listing.patterns.size(), 1u);
    EXPECT_EQ(listing.patterns[0], "C:\\SRC");
    EXPECT_EQ(listing.masks[0], 0x10);
    EXPECT_EQ(run.console(), "");
}

// A typed line is waiting, so a prompt would have input to take. The exact console text leaves no
// room for a prompt's output, and the zero count shows that the break state was not written before
// the run ended.
TEST(CheckSourcePath, MissingPathEndsWithoutPrompting) {
    VirtualRun run("typed\n");
    RecordingListing listing(false);
    run.listing_override = &listing;
    const std::uint8_t code = run.run_body([](Program& program) {
        put_command_line_path(program, "C:\\NOPE");
        check_source_path(program);
        prompt_source_path(program);
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(run.console(), "\n\rC:\\NOPE does not exist.\a");
    EXPECT_EQ(run.pc.ctrl_break.set_calls(), 0);
}

}  // namespace
}  // namespace talverin::testing
