// An image file that changes while cardimg reads it, as when a talverin-sim
// --card run empties it in place and writes it anew: cardimg reports that
// and exits 2, or reads a still file; it is never ended by a signal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Empties the file in place and writes it anew, over and over, until told
// to stop.
class FlappingFile {
public:
    FlappingFile(const std::string& path, std::string contents)
        : contents_(std::move(contents)), fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)), thread_([this] { run(); }) {}
    ~FlappingFile() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FlappingFile(const FlappingFile&) = delete;
    FlappingFile& operator=(const FlappingFile&) = delete;

private:
    void run() {
        while (!stop_) {
            if (::ftruncate(fd_, 0) != 0) return;
            std::size_t done = 0;
            while (done < contents_.size() && !stop_) {
                const std::size_t piece = std::min<std::size_t>(contents_.size() - done, 1 << 20);
                const ssize_t put = ::pwrite(fd_, contents_.data() + done, piece, static_cast<off_t>(done));
                if (put <= 0) return;
                done += static_cast<std::size_t>(put);
            }
        }
    }

    const std::string contents_;
    const int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(CardimgDiff, AnImageThatChangesWhileItIsReadIsReportedNeverASignal) {
    TempTree tree;
    tree.dir("SRC");
    tree.file("SRC/BIG.BIN", pattern(std::size_t{8} << 20, 5));
    const ChildResult built = run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("card.img")});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const std::string image = read_whole(tree.path("card.img"));
    const std::string changed = "cardimg: " + tree.path("card.img") + ": the file changed while it was read";

    constexpr int RUNS = 40;
    int signalled = 0;
    for (int run = 0; run < RUNS; ++run) {
        ChildResult result;
        {
            FlappingFile flapping(tree.path("card.img"), image);
            result = run_child(built_program("cardimg"), {"diff", tree.path("card.img"), tree.path("SRC")});
        }
        if (!result.exited) {
            ++signalled;
            ADD_FAILURE() << "run " << run << " ended by signal " << result.signal;
            continue;
        }
        // 0 and 1: the file stood still while it was read (whole, or cut
        // short and not written to); 2: it moved.
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1 || result.exit_code == 2)
            << "run " << run << ": " << result.exit_code;
        if (result.exit_code == 2) {
            EXPECT_EQ(result.err.rfind(changed, 0), 0u) << result.err;
        }
    }
    EXPECT_EQ(signalled, 0) << "of " << RUNS << " runs";
}

}  // namespace
}  // namespace talverin::testing
