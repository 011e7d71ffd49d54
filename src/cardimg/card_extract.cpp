/*
 * Turns the parsed tables of a card image into files and directories on the host, in passes that
 * each have to succeed before the next starts. First the tables become a tree of plan nodes in
 * memory, with names and data ranges checked; then the target directory is opened or made, the
 * tree is compared with what already stands there, and last it is written. The passes share one
 * outcome, whose error list is the stop signal between them. Below the target, names are resolved
 * relative to an open directory descriptor, and file data is copied straight from the image bytes.
 */
#include "cardimg/card_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "cardimg/card_fields.h"
#include "cardimg/unique_fd.h"

namespace talverin::cardimg {
namespace {

// The root node has no name, path or entry; only its children are used. The other nodes point into
// the model's entries, so the model must outlive the plan.
struct PlanNode {
    std::string name;  // a plain 8.3 name: no separator, never "." or ".."
    std::string path;  // for messages, below the target directory
    const CardEntry* entry = nullptr;
    std::vector<PlanNode> children;  // directories only
};


// The component is one name inside its directory, whatever checked it.
bool is_single_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // The cast matters where char is signed: byte 0x80 would otherwise read as -128 and be
        // refused as a control character.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string errno_text() { return std::strerror(errno); }

class Extractor {
public:
    Extractor(const Bytes& image, const CardModel& model, const ExtractOptions& options)
        : image_(image), model_(model), options_(options) {}

    ExtractOutcome run(const std::string& dir) {
        if (!model_.header_read || !model_.table_complete) {
            error("the directory table cannot be read to its end");
            return outcome_;
        }
        PlanNode root;
        // An empty root has no table: the plan stays empty, the target is still opened or made,
        // and if that works the run counts as ok.
        if (!model_.tables.empty()) plan_table(model_.tables[0], root);
        if (!outcome_.errors.empty()) return outcome_;

        UniqueFd target = open_target(dir);
        if (!target.valid()) return outcome_;
        find_conflicts(target.get(), root);
        if (!outcome_.errors.empty()) return outcome_;
        write_children(target.get(), root);
        outcome_.ok = outcome_.errors.empty();
        return outcome_;
    }

private:
    void error(const std::string& text) { outcome_.errors.push_back(text); }

    void plan_table(const CardTable& table, PlanNode& dir) {
        // One set per directory: \A\X.DAT and \B\X.DAT may both exist, two X.DAT in \A may not.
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
            PlanNode node{*name, dir.path + "/" + *name, &entry, {}};
            if (entry.is_directory()) {
                if (entry.has_sub_table()) {
                    if (!entry.sub_table) {
                        error(entry.path + ": refused: its sub-table was not read");
                        continue;
                    }
                    plan_table(model_.tables[*entry.sub_table], node);
                }
            } else if (static_cast<std::uint64_t>(entry.offset) + entry.size > image_.size()) {
                // The sum is made in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010,
                // where 32 bits would wrap to 0x10 and pass. Data that end exactly at the image's
                // end are accepted.
                error(entry.path + ": refused: its data lie beyond the end of the image");
                continue;
            }
            dir.children.push_back(std::move(node));
        }
    }

    UniqueFd open_target(const std::string& dir) {
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // An empty string also fails with ENOENT, but make_target reads the first character and so
        // needs one.
        if (!fd.valid() && errno == ENOENT && !dir.empty()) return make_target(dir);
        if (!fd.valid()) error(dir + ": " + errno_text());
        return fd;
    }

    // What of the target is missing is made as mkdir -p makes it (mode 0777
    // less the umask), a directory at a time in the one above it. What was
    // there is taken as the user named it; a directory made here is opened
    // without following a link, so a link put in its place meanwhile is
    // never entered. When one cannot be made, those made before it are
    // removed again.
    UniqueFd make_target(const std::string& dir) {
        // O_PATH gives a descriptor good enough for the *at calls without needing read permission
        // on the directories passed through.
        constexpr int WALK = O_PATH | O_DIRECTORY | O_CLOEXEC;
        struct Made {
            UniqueFd parent;
            std::string name;
        };
        std::vector<Made> made;
        // The message is built in the caller's argument, so errno is read before unlinkat can
        // change it. Removal runs from the deepest directory up, since AT_REMOVEDIR takes only
        // empty ones.
        const auto fail = [this, &made](const std::string& what) {
            error(what);
            for (auto at = made.rbegin(); at != made.rend(); ++at) {
                ::unlinkat(at->parent.get(), at->name.c_str(), AT_REMOVEDIR);
            }
            return UniqueFd();
        };
        const bool absolute = dir.front() == '/';
        UniqueFd here(::open(absolute ? "/" : ".", WALK));
        if (!here.valid()) return fail(dir + ": " + errno_text());
        std::string walked = absolute ? "/" : "";
        for (std::size_t start = 0; start < dir.size();) {
            // For "out//card" the rounds give "out" (0 to 3), an empty name at 4 that is skipped,
            // and "card" (5 to 9). Without a further slash find returns npos, which min cuts to
            // the string's length.
            const std::size_t end = std::min(dir.find('/', start), dir.size());
            const std::string name = dir.substr(start, end - start);
            start = end + 1;
            if (name.empty()) continue;
            if (!walked.empty() && walked.back() != '/') walked += '/';
            walked += name;
            UniqueFd next(::openat(here.get(), name.c_str(), WALK));
            if (!next.valid() && errno == ENOENT) {
                if (::mkdirat(here.get(), name.c_str(), 0777) == 0) {
                    next = UniqueFd(::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    // The parent descriptor is moved only after it has served to open the new
                    // directory. Recording the directory before next is checked lets fail remove
                    // it when that open did not work.
                    made.push_back(Made{std::move(here), name});
                } else if (errno == EEXIST) {
                    // Made by another meanwhile: as if it had been there.
                    next = UniqueFd(::openat(here.get(), name.c_str(), WALK));
                } else {
                    return fail(walked + ": cannot create: " + errno_text());
                }
            }
            if (!next.valid()) return fail(walked + ": " + errno_text());
            here = std::move(next);
        }
        UniqueFd target(::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!target.valid()) return fail(dir + ": " + errno_text());
        return target;
    }

    // Every existing name the tree would write through, before anything is
    // written, so a refusal leaves the target as it was.
    void find_conflicts(int dir_fd, const PlanNode& dir) {
        for (const PlanNode& node : dir.children) {
            struct stat st {};
            // With no such name there is nothing below it either, so the whole subtree is skipped.
            // Not following links is what lets the link test below see one.
            if (::fstatat(dir_fd, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) error(node.path + ": " + errno_text());
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                error(node.path + ": refused: a symbolic link is in the way");
            } else if (node.entry->is_directory()) {
                if (!S_ISDIR(st.st_mode)) {
                    error(node.path + ": refused: exists and is not a directory");
                    continue;
                }
                UniqueFd sub(::openat(dir_fd, node.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub.valid()) {
                    error(node.path + ": " + errno_text());
                    continue;
                }
                find_conflicts(sub.get(), node);
            } else if (!S_ISREG(st.st_mode)) {
                error(node.path + ": refused: exists and is not a regular file");
            } else if (!options_.force) {
                error(node.path + ": refused: exists (--force replaces it)");
            }
        }
    }

    void write_children(int dir_fd, const PlanNode& dir) {
        for (const PlanNode& node : dir.children) {
            // Checked before each child, so an error deep in the tree also ends the loops of the
            // levels above. Files finished before it stay.
            if (!outcome_.errors.empty()) return;
            if (node.entry->is_directory()) {
                write_directory(dir_fd, node);
            } else {
                write_file(dir_fd, node);
            }
        }
    }

    void write_directory(int parent_fd, const PlanNode& node) {
        // EEXIST is accepted because existing directories are merged into; the open that follows
        // fails if the name is a link or not a directory.
        if (::mkdirat(parent_fd, node.name.c_str(), 0777) != 0 && errno != EEXIST) {
            error(node.path + ": cannot create: " + errno_text());
            return;
        }
        UniqueFd fd(::openat(parent_fd, node.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            error(node.path + ": " + errno_text());
            return;
        }
        ++outcome_.directories;
        write_children(fd.get(), node);
        // Done after the children, because creating entries in a directory renews its modification
        // time.
        set_time(fd.get(), node);
    }

    void write_file(int dir_fd, const PlanNode& node) {
        constexpr int CREATE = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd fd(::openat(dir_fd, node.name.c_str(), CREATE, 0666));
        std::string temporary;
        if (!fd.valid() && errno == EEXIST && options_.force) {
            struct stat st {};
            // find_conflicts saw the name earlier; it may have changed since, so its type is
            // looked up again before it is replaced.
            if (::fstatat(dir_fd, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
                error(node.path + ": refused: no longer a regular file");
                return;
            }
            // For A.TXT in process 4711 this is .A.TXT.cardimg-4711. It lies in the same
            // directory, so the rename stays within one file system and swaps the name in one
            // step.
            temporary = "." + node.name + ".cardimg-" + std::to_string(::getpid());
            fd = UniqueFd(::openat(dir_fd, temporary.c_str(), CREATE, 0666));
        }
        if (!fd.valid()) {
            error(node.path + ": cannot create: " + errno_text());
            return;
        }
        const std::uint8_t* data = image_.data() + node.entry->offset;
        std::size_t left = node.entry->size;
        while (left > 0) {
            const ssize_t put = ::write(fd.get(), data, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error(node.path + ": write failed: " + errno_text());
                if (!temporary.empty()) ::unlinkat(dir_fd, temporary.c_str(), 0);
                return;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        // Set after the last write, which would renew it, and before the rename, so a replacement
        // takes over the name only when its content and time have been dealt with.
        set_time(fd.get(), node);
        if (!temporary.empty() && ::renameat(dir_fd, temporary.c_str(), dir_fd, node.name.c_str()) != 0) {
            error(node.path + ": cannot replace: " + errno_text());
            ::unlinkat(dir_fd, temporary.c_str(), 0);
            return;
        }
        ++outcome_.files;
    }

    void set_time(int fd, const PlanNode& node) {
        const auto stamp = decode_stamp(node.entry->raw.data());
        // Decoding checks only each byte's range. Without the calendar check mktime would turn 31
        // February into a day in March.
        if (!stamp || !is_calendar_moment(*stamp)) {
            outcome_.notes.push_back(node.path + ": the stamp " + stamp_text(node.entry->raw.data()) +
                                     " is no real moment; the time of writing is kept");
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
        const std::time_t when = std::mktime(&local);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        if (when == static_cast<std::time_t>(-1) || ::futimens(fd, times) != 0) {
            outcome_.notes.push_back(node.path + ": cannot set its time: " + errno_text());
        }
    }

    const Bytes& image_;
    const CardModel& model_;
    const ExtractOptions& options_;
    // A non-empty error list stops the run; notes do not affect ok.
    ExtractOutcome outcome_;
};

}  // namespace

ExtractOutcome extract_card(const Bytes& image, const CardModel& model, const std::string& dir,
                            const ExtractOptions& options) {
    return Extractor(image, model, options).run(dir);
}

}  // namespace talverin::cardimg
