// Two figures of bench/run, each against a plain baseline timed in the same
// run: the data path through the virtual parallel port against reading and
// summing the same file, and the tree scan against a plain
// opendir/readdir/stat walk of the same tree. Prints one line per figure.
// Usage: baseline_ratios FILE TREE-PARENT SOURCE-NAME

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/driver.h"
#include "image/tree_scan.h"
#include "platform/linux/command_tail.h"
#include "platform/virtual/virtual_pc.h"
#include "run/program.h"

namespace {

using Clock = std::chrono::steady_clock;
// An odd count, so the sorted times have a true middle one and no two need averaging.
constexpr int RUNS = 5;

// Gives the median wall time. With five runs the index 5 / 2 = 2 picks the third smallest, so one
// or two slow runs, such as a first one on a cold page cache, do not move the figure.
double seconds_of(const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < RUNS; ++run) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The unit's own sum, 16 bits wrapping, over 64 KiB reads, as plain as a
// loop is written (the compiler may vectorise it).
std::uint16_t read_and_sum(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> block(65536);
    std::uint16_t sum = 0;
    for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) {
        // The addition is done in int and the cast brings it back to 16 bits: 65,535 + 2 = 65,537
        // becomes 1.
        for (ssize_t i = 0; i < got; ++i) sum = static_cast<std::uint16_t>(sum + block[static_cast<std::size_t>(i)]);
    }
    close(fd);
    return sum;
}

// Counts the entries below dir, directories included: two files and a subdirectory holding one
// file make 4. A directory that cannot be opened counts as empty.
std::size_t plain_walk(const std::string& dir) {
    std::size_t seen = 0;
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) return 0;
    while (const dirent* item = readdir(stream)) {
        const std::string name = item->d_name;
        // Without this skip the recursion would go back into the same directory or up out of the
        // tree.
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        // An entry that cannot be looked up, such as a dangling symbolic link, is left out of the
        // count.
        if (stat(path.c_str(), &info) != 0) continue;
        ++seen;
        if (S_ISDIR(info.st_mode)) seen += plain_walk(path);
    }
    closedir(stream);
    return seen;
}

// The whole program sending the file's directory to the virtual card writer.
void send_through_parallel_port(const std::string& dir, const std::string& name) {
    // Each call builds a new machine, so the cost of setting one up is part of the time measured.
    std::istringstream in;
    std::ostringstream out;
    talverin::MachineSetup setup;
    setup.device_config.keep_wire = false;
    talverin::VirtualPc pc(in, out, setup);
    pc.disk.map_host_drive('C', dir);
    // The tail begins with a blank, as DOS hands over what follows the program name; a directory
    // named big gives " C:\big".
    const std::string tail = " C:\\" + name;
    pc.process.tail = talverin::CommandTail::from(tail.data(), tail.size());
    if (talverin::run_program(pc.platform()) != 0) {
        std::fprintf(stderr, "baseline_ratios: the transfer failed\n");
        std::exit(1);
    }
}

// Runs the scan alone inside a Program, without the transfer that would follow it. The lambda ends
// through end_process_now(0), so any other code means that the scan did not get to its end.
void scan_only(const std::string& parent, const std::string& name) {
    std::istringstream in;
    std::ostringstream out;
    talverin::VirtualPc pc(in, out);
    pc.disk.map_host_drive('C', parent);
    auto program = std::make_unique<talverin::Program>(pc.platform());
    const std::string source = "C:\\" + name;
    const std::uint8_t code = talverin::run_at_top_level(*program, [&source](talverin::Program& p) {
        std::copy(source.begin(), source.end(), p.path_buffer.begin());
        // No terminating zero is copied, so the length is what bounds the path. It is kept in one
        // byte, so the source must not exceed 255 characters.
        p.source_path_length = static_cast<std::uint8_t>(source.size());
        talverin::build_directory_table(p);
        talverin::end_process_now(0);
    });
    if (code != 0) {
        std::fprintf(stderr, "baseline_ratios: the scan refused the tree\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: baseline_ratios FILE TREE-PARENT SOURCE-NAME\n");
        return 2;
    }
    const std::string file = argv[1];
    // The program takes a directory, not a file: /tmp/t/big.dat maps /tmp as the drive and sends
    // t. The path needs both levels written out. FILE should be alone in its directory, since only
    // its size enters the rate.
    const std::string file_dir = file.substr(0, file.rfind('/'));
    const std::string parent = argv[2];
    const std::string source = argv[3];
    const std::string file_dir_parent = file_dir.substr(0, file_dir.rfind('/'));
    const std::string file_dir_name = file_dir.substr(file_dir.rfind('/') + 1);

    struct stat info {};
    stat(file.c_str(), &info);
    const auto bytes = static_cast<double>(info.st_size);
    // Being volatile, it keeps the compiler from dropping the sum as unused.
    volatile std::uint16_t kept = 0;
    const double summing = seconds_of([&] { kept = read_and_sum(file); });
    static_cast<void>(kept);
    const double sending = seconds_of([&] { send_through_parallel_port(file_dir_parent, file_dir_name); });
    // The byte count cancels out of the ratio: 0.01 s of summing against 0.1 s of sending gives
    // 0.100. The goal is only printed and does not change the exit code.
    std::printf("data path, virtual parallel port | %.1f MB/s | read and sum %.1f MB/s | %.3f (goal >= 0.050)\n",
                bytes / sending / 1e6, bytes / summing / 1e6, summing / sending);

    const double walking = seconds_of([&] { plain_walk(parent + "/" + source); });
    const double scanning = seconds_of([&] { scan_only(parent, source); });
    // Here the ratio is a cost, so lower is better: a 6 ms scan against a 3 ms walk gives 2.00.
    std::printf("tree scan | %.1f ms | opendir/readdir/stat walk %.1f ms | %.2f (goal <= 3)\n", scanning * 1e3,
                walking * 1e3, scanning / walking);
    return 0;
}
