#include "platform/linux/host_tree_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/linux/dos_match.h"

namespace talverin {

namespace {

constexpr std::uint64_t FIRST_TOO_LARGE_SIZE = std::uint64_t{1} << 32;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// `time` lies more than `margin` before `reference`.
bool older_than(const timespec& time, const timespec& reference, std::chrono::milliseconds margin) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return ns(reference) - ns(time) > std::chrono::duration_cast<std::chrono::nanoseconds>(margin).count();
}

SearchMatch match_of(const HostEntry& entry) {
    SearchMatch match;
    match.attribute = entry.attribute;
    match.time = entry.stamp.time;
    match.date = entry.stamp.date;
    if (entry.size >= FIRST_TOO_LARGE_SIZE) {
        match.size_too_large = true;
    } else {
        match.size = static_cast<std::uint32_t>(entry.size);
    }
    const std::size_t length = std::min(entry.alias.size(), match.name.size() - 1);
    std::copy_n(entry.alias.begin(), length, match.name.begin());
    return match;
}

bool is_dot_entry(const HostEntry& entry) { return entry.host_name == "." || entry.host_name == ".."; }

}  // namespace

DosError HostTreeListing::dos_error_of(int host_errno) {
    switch (host_errno) {
        case ENOENT: return DOS_PATH_NOT_FOUND;  // gone since it was found
        case EACCES:
        case EPERM: return DOS_ACCESS_DENIED;
        case EIO: return DOS_READ_FAULT;
        default: return DOS_GENERAL_FAILURE;
    }
}

const HostListing& HostTreeListing::list(const HostDir& dir) {
    // The scan lists a directory up to four times in a row (its files and
    // its subdirectories, for the probe and for the table). The listing is
    // read again unless the directory is unchanged since it was read, and
    // had been so for longer than a file time's granularity then, so that a
    // change since could not have kept its time.
    struct stat now {};
    const bool looked = ::stat(dir.host_path.c_str(), &now) == 0;
    if (looked && recent_ && recent_->host_path == dir.host_path && recent_->device == now.st_dev &&
        recent_->inode == now.st_ino && same_time(recent_->modified, now.st_mtim) &&
        same_time(recent_->changed, now.st_ctim) && recent_->settled) {
        return recent_->listing;
    }
    timespec read_at {};
    clock_gettime(CLOCK_REALTIME, &read_at);
    recent_ = Recent{dir.host_path, now.st_dev, now.st_ino, now.st_mtim, now.st_ctim,
                     looked && older_than(now.st_mtim, read_at, SETTLED) && older_than(now.st_ctim, read_at, SETTLED),
                     tree_.list(dir)};
    if (recent_->listing.error != 0) recent_->settled = false;
    return recent_->listing;
}

std::optional<SearchMatch> HostTreeListing::find_first(const char* pattern, std::uint8_t mask) {
    matches_.clear();
    next_ = 0;
    failure_.reset();
    error_ = DOS_PATH_NOT_FOUND;
    const DosPath path = parse_dos_path(pattern);
    if (path.components.empty()) return std::nullopt;
    const auto dir = tree_.resolve_directory(path, path.components.size() - 1);
    if (!dir) return std::nullopt;

    const std::string_view last = path.components.back();
    const HostListing& listing = list(*dir);
    if (listing.error != 0) {
        error_ = dos_error_of(listing.error);
        failure_ = HostDetail{dir->host_path, listing.error};
        return std::nullopt;
    }
    auto take = [&](const HostEntry& entry) {
        if (dos_mask_admits(entry.attribute, mask)) matches_.push_back(match_of(entry));
    };
    if (has_dos_wildcard(last)) {
        for (const HostEntry& entry : listing.entries) {
            if (dos_pattern_matches(last, entry.alias)) take(entry);
        }
        if (notices_ != nullptr) {
            for (const std::string& name : listing.left_out) notices_->skipped(join_host_path(dir->host_path, name));
            for (const LoopLink& loop : listing.loops) {
                notices_->skipped_loop(join_host_path(dir->host_path, loop.host_name), loop.leads_to);
            }
        }
    } else if (last == "." || last == "..") {
        for (const HostEntry& entry : listing.entries) {
            if (is_dot_entry(entry) && entry.host_name == last) take(entry);
        }
    } else if (const auto found = tree_.find_entry(*dir, last)) {
        take(*found);
    }
    return find_next();
}

std::optional<SearchMatch> HostTreeListing::find_next() {
    if (next_ >= matches_.size()) {
        error_ = DOS_NO_MORE_FILES;
        return std::nullopt;
    }
    error_ = DOS_OK;
    return matches_[next_++];
}

}  // namespace talverin
