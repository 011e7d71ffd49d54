#include "card_files/content_compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "card_files/unique_fd.h"
#include "card_files/usable_cores.h"
#include "platform/linux/host_files.h"

namespace talverin::cardimg {
namespace {

// Both sides are read in pieces of this size, each into its own buffer.
constexpr std::size_t PIECE = std::size_t{256} << 10;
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

// One file's comparison, fed the card's bytes of it in order, a piece at a
// time, and told at the end how many of them the image holds.
class ContentCheck {
public:
    explicit ContentCheck(const ContentJob& job) : job_(job) {}

    // The comparison goes on and the card has bytes left that it needs.
    bool wants_more() const { return !stopped_ && compared_ < std::min<std::uint64_t>(job_.tree_size, job_.card_size); }
    // How far into the file's data on the card the next piece begins.
    std::uint64_t fed() const { return fed_; }

    // The card's next bytes; `buffer` holds at least as many.
    void feed(std::span<const std::uint8_t> card, std::uint8_t* buffer) {
        fed_ += card.size();
        if (!wants_more()) return;
        // A byte of the file is on the card, and the tree has one too.
        if (!opened_ && !open(true)) return;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(card.size(), job_.tree_size - compared_));
        std::size_t at = 0;
        while (at < want) {
            const ssize_t got = ::read(in_.get(), buffer, want - at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                stop(Difference{"unreadable", std::strerror(errno), compared_});
                return;
            }
            if (got == 0) {
                stop(Difference{"unreadable",
                                "the file ended after " + bytes_text(compared_) + ", before the " +
                                    bytes_text(job_.tree_size) + " it had when the tree was scanned",
                                compared_});
                return;
            }
            const auto count = static_cast<std::size_t>(got);
            const std::uint8_t* card_data = card.data() + at;
            if (std::memcmp(buffer, card_data, count) != 0) {
                const auto first = static_cast<std::size_t>(std::mismatch(buffer, buffer + count, card_data).first - buffer);
                stop(Difference{"content",
                                "byte " + std::to_string(compared_ + first) + " is " + hex_byte(card_data[first]) +
                                    " on the card, " + hex_byte(buffer[first]) + " in the tree",
                                compared_ + first});
                return;
            }
            at += count;
            compared_ += count;
        }
        if (!wants_more()) in_ = UniqueFd();
    }

    // `on_image`: the file's bytes that the image holds.
    std::vector<Difference> finish(std::uint64_t on_image) {
        std::vector<Difference> result;
        if (on_image < job_.card_size) {
            result.push_back(Difference{"data-beyond-image",
                                        "the image ends " + bytes_text(on_image) + " into the card's " +
                                            bytes_text(job_.card_size),
                                        on_image});
        }
        // Nothing was compared: the file is still looked at as the program
        // would look at it.
        if (!opened_) open(std::min(on_image, job_.tree_size) > 0);
        in_ = UniqueFd();
        result.insert(result.end(), std::make_move_iterator(differences_.begin()),
                      std::make_move_iterator(differences_.end()));
        return result;
    }

private:
    // `common`: a byte is there on both sides, so a file that cannot be
    // read differs.
    bool open(bool common) {
        opened_ = true;
        if (job_.host_path == nullptr) {
            if (common) differences_.push_back(Difference{"unreadable", "the tree no longer has it", std::nullopt});
            stopped_ = true;
            return false;
        }
        in_ = UniqueFd(::open(job_.host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!in_.valid()) {
            if (common) differences_.push_back(Difference{"unreadable", std::strerror(errno), std::nullopt});
            stopped_ = true;
            return false;
        }
        // Measured as the program measures it: a file whose end cannot be
        // sought (one of /proc, 0 bytes to stat and text to read) stops the
        // program, so no card holds it, empty or not.
        if (::lseek(in_.get(), 0, SEEK_END) < 0 || ::lseek(in_.get(), 0, SEEK_SET) != 0) {
            const int seek_errno = errno;
            differences_.push_back(Difference{"unreadable",
                                              std::string("its length cannot be taken: ") + std::strerror(seek_errno) +
                                                  " (DOS error " +
                                                  std::to_string(HostFiles::dos_error_of(seek_errno, DOS_SEEK_ERROR)) +
                                                  "), and talverin stops on it",
                                              std::nullopt});
            in_ = UniqueFd();
            stopped_ = true;
            return false;
        }
        return true;
    }

    void stop(Difference difference) {
        differences_.push_back(std::move(difference));
        in_ = UniqueFd();
        stopped_ = true;
    }

    const ContentJob& job_;
    UniqueFd in_;
    bool opened_ = false;
    bool stopped_ = false;
    std::uint64_t fed_ = 0;
    std::uint64_t compared_ = 0;
    std::vector<Difference> differences_;
};

std::uint64_t held_by_image(const ContentJob& job, std::uint64_t image_size) {
    if (job.card_offset >= image_size) return 0;
    return std::min<std::uint64_t>(job.card_size, image_size - job.card_offset);
}

// An image read anywhere: each file's data where they lie, several files
// at a time.
bool compare_anywhere(ImageData& image, const std::vector<ContentJob>& jobs,
                      std::vector<std::vector<Difference>>& results, std::string& error) {
    std::uint64_t bytes = 0;
    for (const ContentJob& job : jobs) bytes += job.card_size;
    const auto wanted = static_cast<unsigned>(std::min<std::uint64_t>(bytes / BYTES_PER_WORKER + 1, MOST_WORKERS));
    const unsigned workers =
        std::min({usable_cores(), wanted, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1))});
    const std::uint64_t image_size = image.size();

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure;
    const auto work = [&] {
        const auto card = std::make_unique<std::uint8_t[]>(PIECE);
        const auto tree = std::make_unique<std::uint8_t[]>(PIECE);
        std::string read_error;
        for (std::size_t i = next++; i < jobs.size() && !failed; i = next++) {
            const ContentJob& job = jobs[i];
            ContentCheck check(job);
            const std::uint64_t on_image = held_by_image(job, image_size);
            while (check.wants_more() && check.fed() < on_image) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, on_image - check.fed()));
                const auto got = image.read_at(job.card_offset + check.fed(), card.get(), want, read_error);
                if (!got || *got < want) {
                    const std::lock_guard<std::mutex> first(failure);
                    if (!failed.exchange(true)) error = got ? "the image ended before its length" : read_error;
                    return;
                }
                check.feed({card.get(), *got}, tree.get());
            }
            results[i] = check.finish(on_image);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < workers; ++i) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return !failed;
}

// An image read once, in order: the files in the order of their data, each
// piece fed to every file whose data it holds.
bool compare_in_order(ImageData& image, const std::vector<ContentJob>& jobs,
                      std::vector<std::vector<Difference>>& results, std::string& error) {
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&jobs](std::size_t a, std::size_t b) { return jobs[a].card_offset < jobs[b].card_offset; });
    std::vector<std::unique_ptr<ContentCheck>> checks(jobs.size());
    const auto card = std::make_unique<std::uint8_t[]>(PIECE);
    const auto tree = std::make_unique<std::uint8_t[]>(PIECE);
    constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

    std::vector<std::size_t> active;
    std::size_t next = 0;
    std::uint64_t at = 0;
    for (;;) {
        // Every file whose data begin here takes this piece on.
        while (next < order.size() && jobs[order[next]].card_offset <= at) {
            const std::size_t job = order[next++];
            checks[job] = std::make_unique<ContentCheck>(jobs[job]);
            active.push_back(job);
        }
        std::erase_if(active, [&](std::size_t job) { return !checks[job]->wants_more(); });
        const std::uint64_t next_start = next < order.size() ? jobs[order[next]].card_offset : NONE;
        if (active.empty()) {
            if (next_start == NONE) break;
            at = next_start;
            continue;
        }
        // Up to where the next file's data begin, or the last active one's end.
        std::uint64_t last_end = 0;
        for (const std::size_t job : active) {
            last_end = std::max<std::uint64_t>(last_end, std::uint64_t{jobs[job].card_offset} + jobs[job].card_size);
        }
        const auto want = static_cast<std::size_t>(std::min({std::uint64_t{PIECE}, next_start - at, last_end - at}));
        const auto got = image.read_at(at, card.get(), want, error);
        if (!got) return false;
        for (const std::size_t job : active) {
            const std::uint64_t begin = at - jobs[job].card_offset;
            const std::uint64_t end = std::min<std::uint64_t>(begin + *got, jobs[job].card_size);
            if (end > begin) {
                checks[job]->feed({card.get(), static_cast<std::size_t>(end - begin)}, tree.get());
            }
        }
        at += *got;
        if (*got < want) break;  // the image has ended
        std::erase_if(active, [&](std::size_t job) {
            return at >= std::uint64_t{jobs[job].card_offset} + jobs[job].card_size;
        });
    }
    // The rest of the image, for its length: what each file has of it.
    if (!image.finish(error)) return false;
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        if (!checks[job]) checks[job] = std::make_unique<ContentCheck>(jobs[job]);
        results[job] = checks[job]->finish(held_by_image(jobs[job], image.size()));
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::vector<Difference>>> compare_contents(ImageData& image,
                                                                     const std::vector<ContentJob>& jobs,
                                                                     std::string& error) {
    std::vector<std::vector<Difference>> results(jobs.size());
    if (image.in_any_order()) {
        if (!compare_anywhere(image, jobs, results, error) || !image.finish(error)) return std::nullopt;
    } else if (!compare_in_order(image, jobs, results, error)) {
        return std::nullopt;
    }
    return results;
}

std::vector<std::vector<Difference>> compare_contents(std::span<const std::uint8_t> image,
                                                      const std::vector<ContentJob>& jobs) {
    ImageInMemory bytes(image);
    std::string error;
    auto results = compare_contents(bytes, jobs, error);
    return results ? std::move(*results) : std::vector<std::vector<Difference>>(jobs.size());
}

}  // namespace talverin::cardimg
