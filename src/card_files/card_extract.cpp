#include "card_files/card_extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "card_files/atomic_output.h"
#include "card_files/card_fields.h"
#include "card_files/unique_fd.h"
#include "card_files/usable_cores.h"
#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

// A file's data are read and written in pieces of this size, through a
// buffer of each writer's own; between two of them a signal that would end
// the process is looked for.
constexpr std::size_t PIECE = std::size_t{512} << 10;
// More writers gain nothing: the file system's own locks hold them back.
constexpr unsigned MOST_WRITERS = 4;
// Below this many files one writer is as quick as several.
constexpr std::size_t FILES_PER_WRITER = 32;

struct PlanNode {
    std::string name;  // a plain 8.3 name: no separator, never "." or ".."
    std::string path;  // below the target directory: "/SUB/A.TXT"
    const CardEntry* entry = nullptr;
    std::vector<PlanNode> children;  // directories only

    // What the writing made of it, for putting in place or taking back.
    UniqueFd fd{};          // a directory's, open until the end
    bool made = false;      // a directory this run created, or a file new at its name
    std::string temporary;  // a file's data, under this name until put in place
    bool placed = false;    // a file renamed to its name
    std::string note;       // what its stamp gave to say
};

// The component is one name inside its directory, whatever checked it.
bool is_single_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

// mktime of `wanted`, one writer at a time. It looks at the time zone's
// file each time, so the stamp the thread converted last, which the next
// file often shares, is not converted again.
std::time_t local_time_of(const std::tm& wanted) {
    thread_local std::tm asked{};
    thread_local std::time_t answer = static_cast<std::time_t>(-1);
    thread_local bool known = false;
    const auto same = [](const std::tm& a, const std::tm& b) {
        return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
               a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_isdst == b.tm_isdst;
    };
    if (known && same(asked, wanted)) return answer;
    std::tm converted = wanted;
    {
        // glibc guards its time zone state, but the writers need not lean on it.
        static std::mutex time_zone;
        const std::lock_guard<std::mutex> one_at_a_time(time_zone);
        answer = std::mktime(&converted);
    }
    asked = wanted;
    known = true;
    return answer;
}

// While the tree is written, a signal that would end the process waits
// until what the run made is taken back, and ends it then, as it would
// have: no part of the tree is left behind. A file size limit (ulimit -f)
// fails the write with EFBIG instead, which is named and taken back like
// a full disk. A signal the caller ignores or holds stays so.
class HeldSignals {
public:
    HeldSignals() : held_(cleanup_signals()) {
        sigdelset(&held_, SIGXFSZ);
        sigprocmask(SIG_BLOCK, &held_, &before_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &file_size_before_);
    }
    // A signal held meanwhile is delivered here.
    ~HeldSignals() {
        sigaction(SIGXFSZ, &file_size_before_, nullptr);
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    bool one_came() const {
        sigset_t pending;
        if (sigpending(&pending) != 0) return false;
        for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
            if (sigismember(&held_, signal_number) == 1 && sigismember(&pending, signal_number) == 1 &&
                sigismember(&before_, signal_number) != 1) {
                return true;
            }
        }
        return false;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
    struct sigaction file_size_before_ {};
};

class Extractor {
    // A file to write, and the directory it goes in.
    struct Placed {
        int dir_fd;
        PlanNode* node;
    };

public:
    Extractor(ImageData& image, const CardModel& model, const ExtractOptions& options)
        : image_(image), model_(model), options_(options) {}

    ExtractOutcome run(const std::string& dir) {
        shown_target_ = dir;
        while (shown_target_.size() > 0 && shown_target_.back() == '/') shown_target_.pop_back();
        shown_target_ = shown_bytes(shown_target_);
        if (!model_.header_read || !model_.table_complete) {
            error("the directory table cannot be read to its end");
            return outcome_;
        }
        PlanNode root;
        if (!model_.tables.empty()) plan_table(model_.tables[0], root);
        if (!outcome_.errors.empty()) return outcome_;

        const HeldSignals held;
        held_ = &held;
        // A pipe's writer may keep the data waiting: a signal ends the wait.
        image_.give_way_to([&held] { return held.one_came(); });
        root.fd = open_target(dir);
        // A target this run has just made holds nothing to conflict with.
        if (root.fd.valid() && !target_made_) find_conflicts(root.fd.get(), root);
        // From here on the first failure stops the run, and is the one named.
        first_only_ = true;
        if (going_on()) write_directories(root);
        if (going_on()) write_files(root);
        if (going_on()) read_to_the_end();
        image_.give_way_to({});
        if (going_on()) place_files();
        if (going_on()) {
            stamp_directories(root);
            outcome_.notes = std::move(notes_);
            outcome_.ok = true;
        } else {
            take_back(root);
        }
        return outcome_;
    }

private:
    void error(const std::string& text) {
        const std::lock_guard<std::mutex> saying(said_);
        if (!first_only_ || outcome_.errors.empty()) outcome_.errors.push_back(text);
    }
    // "PATH: DOING: REASON", the reason the one errno gives at the call.
    void failed(const PlanNode& node, const char* doing) {
        const int error_number = errno;
        error(shown(node) + ": " + doing + errno_text(error_number));
    }

    // A path below the target as the user finds it.
    std::string shown(const PlanNode& node) const { return shown_target_ + node.path; }

    // False once something failed or a signal came.
    bool going_on() {
        {
            const std::lock_guard<std::mutex> looking(said_);
            if (!outcome_.errors.empty()) return false;
        }
        if (held_->one_came()) {
            const std::lock_guard<std::mutex> saying(said_);
            if (outcome_.errors.empty()) outcome_.errors.push_back("stopped by a signal; what was written is taken back");
            return false;
        }
        return true;
    }

    void plan_table(const CardTable& table, PlanNode& dir) {
        std::set<std::string> names;
        for (const CardEntry& entry : table.entries) {
            const auto name = plain_short_name(entry.raw.data());
            if (!name || !is_single_component(*name)) {
                error(entry.path + ": refused: not a plain 8.3 name");
                continue;
            }
            if (!names.insert(*name).second) {
                error(entry.path + ": refused: the name stands twice in one directory");
                continue;
            }
            PlanNode node;
            node.name = *name;
            node.path = dir.path + "/" + *name;
            node.entry = &entry;
            if (entry.is_directory()) {
                if (entry.has_sub_table()) {
                    if (!entry.sub_table) {
                        error(entry.path + ": refused: its sub-table was not read");
                        continue;
                    }
                    plan_table(model_.tables[*entry.sub_table], node);
                }
            } else if (static_cast<std::uint64_t>(entry.offset) + entry.size > model_.file_size) {
                error(entry.path + ": refused: its data lie beyond the end of the image");
                continue;
            }
            dir.children.push_back(std::move(node));
        }
    }

    UniqueFd open_target(const std::string& dir) {
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid() && errno == ENOENT && !dir.empty()) return make_target(dir);
        if (!fd.valid()) {
            const int open_errno = errno;
            error(shown_bytes(dir) + ": " + errno_text(open_errno));
        }
        return fd;
    }

    // What of the target is missing is made as mkdir -p makes it (mode 0777
    // less the umask), a directory at a time in the one above it. What was
    // there is taken as the user named it; a directory made here is opened
    // without following a link, so a link put in its place meanwhile is
    // never entered. What is made here is taken back with the rest.
    UniqueFd make_target(const std::string& dir) {
        constexpr int WALK = O_PATH | O_DIRECTORY | O_CLOEXEC;
        const auto fail = [this](const std::string& what) {
            const int failed_errno = errno;
            error(shown_bytes(what) + ": " + errno_text(failed_errno));
            return UniqueFd();
        };
        const bool absolute = dir.front() == '/';
        UniqueFd here(::open(absolute ? "/" : ".", WALK));
        if (!here.valid()) return fail(dir);
        std::string walked = absolute ? "/" : "";
        for (std::size_t start = 0; start < dir.size();) {
            const std::size_t end = std::min(dir.find('/', start), dir.size());
            const std::string name = dir.substr(start, end - start);
            start = end + 1;
            if (name.empty()) continue;
            if (!walked.empty() && walked.back() != '/') walked += '/';
            walked += name;
            UniqueFd next(::openat(here.get(), name.c_str(), WALK));
            target_made_ = false;
            if (!next.valid() && errno == ENOENT) {
                if (::mkdirat(here.get(), name.c_str(), 0777) == 0) {
                    next = UniqueFd(::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    made_target_.push_back(MadeDirectory{std::move(here), name});
                    target_made_ = true;
                } else if (errno == EEXIST) {
                    // Made by another meanwhile: as if it had been there.
                    next = UniqueFd(::openat(here.get(), name.c_str(), WALK));
                } else {
                    const int mkdir_errno = errno;
                    error(shown_bytes(walked) + ": cannot create: " + errno_text(mkdir_errno));
                    return UniqueFd();
                }
            }
            if (!next.valid()) return fail(walked);
            here = std::move(next);
        }
        UniqueFd target(::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!target.valid()) return fail(dir);
        return target;
    }

    // Every existing name the tree would write through, before anything is
    // written, so a refusal leaves the target as it was.
    void find_conflicts(int dir_fd, const PlanNode& dir) {
        for (const PlanNode& node : dir.children) {
            struct stat st {};
            if (::fstatat(dir_fd, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) failed(node, "");
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                error(shown(node) + ": refused: a symbolic link is in the way");
            } else if (node.entry->is_directory()) {
                if (!S_ISDIR(st.st_mode)) {
                    error(shown(node) + ": refused: exists and is not a directory");
                    continue;
                }
                UniqueFd sub(::openat(dir_fd, node.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub.valid()) {
                    failed(node, "");
                    continue;
                }
                find_conflicts(sub.get(), node);
            } else if (!S_ISREG(st.st_mode)) {
                error(shown(node) + ": refused: exists and is not a regular file");
            } else if (!options_.force) {
                error(shown(node) + ": refused: exists (--force replaces it)");
            }
        }
    }

    // The directories first, so that the files can then go in the order
    // their data lie in the image: a pipe is read once, in that order.
    void write_directories(PlanNode& dir) {
        for (PlanNode& node : dir.children) {
            if (!node.entry->is_directory()) continue;
            if (!going_on()) return;
            write_directory(dir.fd.get(), node);
        }
    }

    void write_directory(int parent_fd, PlanNode& node) {
        if (::mkdirat(parent_fd, node.name.c_str(), 0777) == 0) {
            node.made = true;
        } else if (errno != EEXIST) {
            failed(node, "cannot create: ");
            return;
        }
        node.fd = UniqueFd(::openat(parent_fd, node.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!node.fd.valid()) {
            failed(node, "");
            return;
        }
        ++outcome_.directories;
        write_directories(node);
    }

    // Each file's data under a temporary name beside its own; nothing
    // stands at a file's name yet. From an image read anywhere, several
    // files at a time: creating files costs the kernel more than copying
    // their data.
    void write_files(PlanNode& root) {
        gather_files(root);
        // Twice the cores: a writer often waits on the file system's locks.
        writers_ = image_.in_any_order() ? std::min({2 * usable_cores(), MOST_WRITERS,
                                                     static_cast<unsigned>(files_.size() / FILES_PER_WRITER + 1)})
                                         : 1;
        for_each_file([this](const Placed& file, std::uint8_t* buffer) {
            write_file(file.dir_fd, *file.node, buffer);
        });
        // What the stamps said, in the order the data lie.
        for (const Placed& file : files_) {
            if (!file.node->note.empty()) notes_.push_back(std::move(file.node->note));
        }
    }

    // The files in the order their data lie, a directory's together.
    void gather_files(PlanNode& root) {
        const auto gather = [this](auto& self, PlanNode& dir) -> void {
            for (PlanNode& node : dir.children) {
                if (node.entry->is_directory()) {
                    self(self, node);
                } else {
                    files_.push_back(Placed{dir.fd.get(), &node});
                }
            }
        };
        gather(gather, root);
        std::stable_sort(files_.begin(), files_.end(), [](const Placed& a, const Placed& b) {
            return a.node->entry->offset < b.node->entry->offset;
        });
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (i == 0 || files_[i].dir_fd != files_[i - 1].dir_fd) runs_.push_back(i);
        }
        runs_.push_back(files_.size());
    }

    // `act` on every file, by the writers: each takes a directory's files
    // at a time, as two in one directory wait for each other, with a
    // buffer of its own. It stops once something failed or a signal came.
    void for_each_file(const std::function<void(const Placed&, std::uint8_t*)>& act) {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            const auto buffer = std::make_unique<std::uint8_t[]>(PIECE);
            for (std::size_t run = next++; run + 1 < runs_.size(); run = next++) {
                for (std::size_t i = runs_[run]; i < runs_[run + 1]; ++i) {
                    if (!going_on()) return;
                    act(files_[i], buffer.get());
                }
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < writers_; ++i) helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers) helper.join();
    }

    void write_file(int dir_fd, PlanNode& node, std::uint8_t* buffer) {
        UniqueFd fd;
        for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
            const std::string name = temporary_name_beside(node.name);
            fd = UniqueFd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.valid()) {
                node.temporary = name;
            } else if (errno != EEXIST) {
                failed(node, "cannot create: ");
                return;
            }
        }
        if (!fd.valid()) {
            error(shown(node) + ": cannot create: every temporary name tried is taken");
            return;
        }
        if (!write_data(fd.get(), node, buffer)) return;
        set_time(fd.get(), node, node.note);
        // A write the system deferred may fail only here.
        if (::close(fd.release()) != 0) {
            failed(node, "write failed: ");
            return;
        }
        const std::lock_guard<std::mutex> counting(said_);
        ++outcome_.files;
    }

    // The file's data into `out`, a piece at a time through the buffer.
    bool write_data(int out, PlanNode& node, std::uint8_t* buffer) {
        const std::uint64_t size = node.entry->size;
        for (std::uint64_t done = 0; done < size;) {
            if (done > 0 && !going_on()) return false;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - done));
            std::string why;
            const auto got = image_.read_at(node.entry->offset + done, buffer, want, why);
            if (!got || *got < want) {
                // A signal that ended a wait for the data is named as such.
                if (!going_on()) return false;
                error(got ? node.entry->path + ": the image ends inside its data" : why);
                return false;
            }
            const std::uint8_t* data = buffer;
            std::size_t left = *got;
            while (left > 0) {
                const ssize_t put = ::write(out, data, left);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    if (put == 0) errno = ENOSPC;
                    failed(node, "write failed: ");
                    return false;
                }
                data += put;
                left -= static_cast<std::size_t>(put);
            }
            done += *got;
        }
        return true;
    }

    // The image as its table has it, read to its end and still as it was
    // when opened, before anything is put in place.
    void read_to_the_end() {
        std::string why;
        const bool finished = image_.finish(why);
        if (!going_on()) return;
        if (!finished) {
            error(why);
        } else if (image_.size() != model_.file_size) {
            error("the image is " + std::to_string(image_.size()) + " bytes long, not the " +
                  std::to_string(model_.file_size) + " its table was read with");
        }
    }

    // Every file is whole: each goes to its name. Without --force nothing
    // that has appeared there since is replaced.
    void place_files() {
        for_each_file([this](const Placed& file, std::uint8_t*) { place_file(file.dir_fd, *file.node); });
    }

    void place_file(int dir_fd, PlanNode& node) {
        // Without --force nothing is replaced: a file put in place is new.
        struct stat st {};
        const bool existed =
            options_.force && ::fstatat(dir_fd, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        int renamed = 0;
        if (options_.force) {
            if (existed && !S_ISREG(st.st_mode)) {
                error(shown(node) + ": refused: no longer a regular file");
                return;
            }
            renamed = ::renameat(dir_fd, node.temporary.c_str(), dir_fd, node.name.c_str());
        } else {
            renamed = rename_no_replace(dir_fd, node.temporary.c_str(), node.name.c_str());
        }
        if (renamed != 0 && errno == EEXIST) {
            error(shown(node) + ": refused: exists (--force replaces it)");
            return;
        }
        if (renamed != 0) {
            failed(node, "cannot put in place: ");
            return;
        }
        node.temporary.clear();
        node.placed = true;
        node.made = !existed;
    }

    // Last, as a file put in a directory changes the directory's time.
    void stamp_directories(PlanNode& dir) {
        for (PlanNode& node : dir.children) {
            if (!node.entry->is_directory()) continue;
            stamp_directories(node);
            std::string note;
            set_time(node.fd.get(), node, note);
            if (!note.empty()) notes_.push_back(std::move(note));
        }
    }

    // Removes what this run made, deepest first: the files, whole or not,
    // the directories it created and what of the target it made. What was
    // there before is left; a file --force has already replaced keeps its
    // new content.
    void take_back(PlanNode& dir) {
        if (dir.fd.valid()) {
            for (auto node = dir.children.rbegin(); node != dir.children.rend(); ++node) {
                if (node->entry->is_directory()) {
                    take_back(*node);
                    if (node->made) ::unlinkat(dir.fd.get(), node->name.c_str(), AT_REMOVEDIR);
                } else {
                    if (!node->temporary.empty()) ::unlinkat(dir.fd.get(), node->temporary.c_str(), 0);
                    if (node->placed && node->made) ::unlinkat(dir.fd.get(), node->name.c_str(), 0);
                }
            }
        }
        if (dir.path.empty()) {
            dir.fd = UniqueFd();
            for (auto made = made_target_.rbegin(); made != made_target_.rend(); ++made) {
                ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
            }
        }
        outcome_.files = 0;
        outcome_.directories = 0;
    }

    // `note`: what is to be said of it, if anything.
    void set_time(int fd, const PlanNode& node, std::string& note) {
        const auto stamp = decode_stamp(node.entry->raw.data());
        if (!stamp || !is_calendar_moment(*stamp)) {
            note = shown(node) + ": the stamp " + stamp_text(node.entry->raw.data()) +
                   " is no real moment; the time of writing is kept";
            return;
        }
        std::tm local{};
        local.tm_year = static_cast<int>(stamp->year) - 1900;
        local.tm_mon = static_cast<int>(stamp->month) - 1;
        local.tm_mday = static_cast<int>(stamp->day);
        local.tm_hour = static_cast<int>(stamp->hour);
        local.tm_min = static_cast<int>(stamp->minute);
        local.tm_sec = static_cast<int>(stamp->second);
        local.tm_isdst = -1;  // the stamps are local time, daylight saving or not
        const std::time_t when = local_time_of(local);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        if (when == static_cast<std::time_t>(-1) || ::futimens(fd, times) != 0) {
            const int error_number = errno;
            note = shown(node) + ": cannot set its time: " + errno_text(error_number);
        }
    }

    struct MadeDirectory {
        UniqueFd parent;
        std::string name;
    };

    ImageData& image_;
    const CardModel& model_;
    const ExtractOptions& options_;
    std::string shown_target_;
    const HeldSignals* held_ = nullptr;
    std::vector<MadeDirectory> made_target_;
    bool target_made_ = false;  // its last component too
    std::mutex said_;  // outcome_'s errors and count, from the writers
    bool first_only_ = false;
    std::vector<Placed> files_;
    std::vector<std::size_t> runs_;  // where each directory's files begin in files_
    unsigned writers_ = 1;
    std::vector<std::string> notes_;
    ExtractOutcome outcome_;
};

}  // namespace

ExtractOutcome extract_card(ImageData& image, const CardModel& model, const std::string& dir,
                            const ExtractOptions& options) {
    return Extractor(image, model, options).run(dir);
}

ExtractOutcome extract_card(const Bytes& image, const CardModel& model, const std::string& dir,
                            const ExtractOptions& options) {
    ImageInMemory bytes(image);
    return Extractor(bytes, model, options).run(dir);
}

}  // namespace talverin::cardimg
