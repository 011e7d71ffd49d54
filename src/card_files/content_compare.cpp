#include "card_files/content_compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "card_files/unique_fd.h"
#include "platform/linux/host_files.h"

namespace talverin::cardimg {
namespace {

// Host files are read in pieces of this size.
constexpr std::size_t PIECE = std::size_t{1} << 20;
// More readers than this gain nothing on the memory bus.
constexpr unsigned MOST_WORKERS = 4;
// Below this much data one reader is as quick as several.
constexpr std::uint64_t BYTES_PER_WORKER = std::uint64_t{4} << 20;

std::string hex_byte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }


std::vector<Difference> compare_one(std::span<const std::uint8_t> image, const ContentJob& job,
                                    std::uint8_t* buffer) {
    std::vector<Difference> differences;
    const std::uint64_t on_image =
        job.card_offset >= image.size() ? 0 : std::min<std::uint64_t>(job.card_size, image.size() - job.card_offset);
    if (on_image < job.card_size) {
        differences.push_back(Difference{
            "data-beyond-image",
            "the image ends " + bytes_text(on_image) + " into the card's " + bytes_text(job.card_size), on_image});
    }
    const std::uint64_t common = std::min(on_image, job.tree_size);
    if (job.host_path == nullptr) {
        if (common > 0) differences.push_back(Difference{"unreadable", "the tree no longer has it", std::nullopt});
        return differences;
    }
    const UniqueFd in(::open(job.host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0) {
        if (common > 0) differences.push_back(Difference{"unreadable", std::strerror(errno), std::nullopt});
        return differences;
    }
    // Measured as the program measures it: a file whose end cannot be
    // sought (one of /proc, 0 bytes to stat and text to read) stops the
    // program, so no card holds it, empty or not.
    if (::lseek(in.get(), 0, SEEK_END) < 0 || ::lseek(in.get(), 0, SEEK_SET) != 0) {
        const int seek_errno = errno;
        differences.push_back(Difference{"unreadable",
                                         std::string("its length cannot be taken: ") + std::strerror(seek_errno) +
                                             " (DOS error " +
                                             std::to_string(HostFiles::dos_error_of(seek_errno, DOS_SEEK_ERROR)) +
                                             "), and talverin stops on it",
                                         std::nullopt});
        return differences;
    }
    if (common == 0) return differences;
    const std::uint8_t* card_data = image.data() + job.card_offset;
    std::uint64_t done = 0;
    while (done < common) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, common - done));
        const ssize_t got = ::read(in.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            differences.push_back(Difference{"unreadable", std::strerror(errno), done});
            return differences;
        }
        if (got == 0) {
            differences.push_back(Difference{"unreadable",
                                             "the file ended after " + bytes_text(done) + ", before the " +
                                                 bytes_text(job.tree_size) + " it had when the tree was scanned",
                                             done});
            return differences;
        }
        const auto count = static_cast<std::size_t>(got);
        if (std::memcmp(buffer, card_data + done, count) != 0) {
            const auto at = static_cast<std::size_t>(std::mismatch(buffer, buffer + count, card_data + done).first - buffer);
            differences.push_back(Difference{"content",
                                             "byte " + std::to_string(done + at) + " is " +
                                                 hex_byte(card_data[done + at]) + " on the card, " +
                                                 hex_byte(buffer[at]) + " in the tree",
                                             done + at});
            return differences;
        }
        done += count;
    }
    return differences;
}

}  // namespace

std::vector<std::vector<Difference>> compare_contents(std::span<const std::uint8_t> image,
                                                      const std::vector<ContentJob>& jobs) {
    std::vector<std::vector<Difference>> results(jobs.size());
    std::uint64_t bytes = 0;
    for (const ContentJob& job : jobs) bytes += job.card_size;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto wanted = static_cast<unsigned>(std::min<std::uint64_t>(bytes / BYTES_PER_WORKER + 1, MOST_WORKERS));
    const unsigned workers = std::min({cores, wanted, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1))});

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const auto buffer = std::make_unique<std::uint8_t[]>(PIECE);
        for (std::size_t i = next++; i < jobs.size(); i = next++) results[i] = compare_one(image, jobs[i], buffer.get());
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < workers; ++i) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return results;
}

}  // namespace talverin::cardimg
