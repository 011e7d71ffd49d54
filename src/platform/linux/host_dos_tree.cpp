#include "platform/linux/host_dos_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/directory_listing.h"
#include "platform/linux/dos_alias.h"
#include "platform/linux/dos_match.h"

namespace talverin {

namespace {

std::string working_directory() {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// Absolute and without ".", ".." or doubled slashes, by the text alone.
std::vector<std::string> host_components(const std::string& path) {
    const std::string absolute = !path.empty() && path.front() == '/' ? path : working_directory() + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string host_path_of(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += "/" + part;
    return path.empty() ? "/" : path;
}

enum class Described : std::uint8_t { ENTRY, LEFT_OUT, VANISHED, FAILED };

// `failure` gets the errno of a stat that failed for a reason other than
// the entry being gone; `info` what stat said of it.
Described describe(const std::string& path, std::string host_name, HostEntry& entry, int& failure,
                   struct stat& info) {
    if (stat(path.c_str(), &info) != 0) {
        failure = errno;
        if (failure != ENOENT && failure != ELOOP) return Described::FAILED;
        // A link to nothing, or to itself, is left out; a name gone since
        // the directory was read simply is not there.
        struct stat link {};
        return lstat(path.c_str(), &link) == 0 ? Described::LEFT_OUT : Described::VANISHED;
    }
    entry = HostEntry{};
    entry.host_name = std::move(host_name);
    entry.stamp = dos_stamp_of(info.st_mtim.tv_sec);
    // Dot-names are hidden, as Wine shows them, so ".git" is never taken.
    const bool hidden = entry.host_name.front() == '.' && entry.host_name != "." && entry.host_name != "..";
    if (S_ISDIR(info.st_mode)) {
        entry.attribute = ATTR_DIRECTORY;
    } else if (S_ISREG(info.st_mode)) {
        entry.attribute = ATTR_ARCHIVE;
        // From the mode bits: access() would say yes to root.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.attribute |= ATTR_READ_ONLY;
        entry.size = static_cast<std::uint64_t>(info.st_size);
    } else {
        return Described::LEFT_OUT;
    }
    if (hidden) entry.attribute |= ATTR_HIDDEN;
    return Described::ENTRY;
}

std::optional<HostEntry> describe(const std::string& path, std::string host_name) {
    HostEntry entry;
    int failure = 0;
    struct stat info {};
    if (describe(path, std::move(host_name), entry, failure, info) != Described::ENTRY) return std::nullopt;
    return entry;
}

// The directories that hold a listed one, itself included, by what stat
// says of them: a link to one of them is a loop. Looked at only when the
// listing has a link to a directory.
class Ancestors {
public:
    explicit Ancestors(const std::string& dir) : dir_(dir) {}

    // The host path of the ancestor `info` is, if it is one.
    std::optional<std::string> holding(const struct stat& info) {
        if (!looked_) look();
        for (const Ancestor& each : ancestors_) {
            if (each.device == info.st_dev && each.inode == info.st_ino) return each.host_path;
        }
        return std::nullopt;
    }

private:
    struct Ancestor {
        std::string host_path;
        dev_t device;
        ino_t inode;
    };

    void look() {
        looked_ = true;
        std::string path = dir_;
        for (;;) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0) ancestors_.push_back(Ancestor{path, info.st_dev, info.st_ino});
            if (path == "/") return;
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) return;
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }

    std::string dir_;
    bool looked_ = false;
    std::vector<Ancestor> ancestors_;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string join_host_path(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

HostDosTree::HostDosTree(std::vector<HostDrive> drives) : drives_(std::move(drives)) {
    for (HostDrive& each : drives_) {
        each.letter = dos_upper(each.letter);
        each.root = host_path_of(host_components(each.root));
        each.current = each.current.empty() ? each.root : host_path_of(host_components(each.current));
    }
}

HostDosTree HostDosTree::linux_root() {
    return HostDosTree({HostDrive{'Z', "/", working_directory()}});
}

const HostDrive* HostDosTree::drive(char letter) const {
    for (const HostDrive& each : drives_) {
        if (each.letter == dos_upper(letter)) return &each;
    }
    return nullptr;
}

bool HostDosTree::has_drive(char letter) const { return drive(letter) != nullptr; }

HostListing HostDosTree::list(const HostDir& dir) const {
    HostListing listing;
    const std::unique_ptr<DIR, DirCloser> stream(opendir(dir.host_path.c_str()));
    if (!stream) {
        listing.error = errno;
        return listing;
    }
    struct Named {
        std::string name;
        bool link;  // or of a kind the directory does not say
        bool operator<(const Named& other) const { return name < other.name; }
    };
    std::vector<Named> names;
    for (;;) {
        errno = 0;
        const dirent* item = readdir(stream.get());
        if (item == nullptr) break;
        std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(Named{std::move(name), item->d_type == DT_LNK || item->d_type == DT_UNKNOWN});
        }
    }
    // Half a listing would send half a directory as if it were all of it.
    if (errno != 0) {
        listing.error = errno;
        return listing;
    }
    std::sort(names.begin(), names.end());

    std::vector<HostEntry> entries;
    if (dir.depth != 0) {
        for (const char* dot : {".", ".."}) {
            if (auto entry = describe(join_host_path(dir.host_path, dot), dot)) {
                entry->alias = dot;
                entries.push_back(std::move(*entry));
            }
        }
    }
    AliasTable& table = aliases_[dir.host_path];
    table.listed = true;
    Ancestors ancestors(dir.host_path);
    for (auto& [name, link] : names) {
        const std::string path = join_host_path(dir.host_path, name);
        HostEntry entry;
        int failure = 0;
        struct stat info {};
        switch (describe(path, name, entry, failure, info)) {
            case Described::ENTRY:
                if (link && (entry.attribute & ATTR_DIRECTORY) != 0) {
                    if (auto leads_to = ancestors.holding(info)) {
                        listing.loops.push_back(LoopLink{std::move(name), std::move(*leads_to)});
                        continue;
                    }
                }
                break;
            case Described::LEFT_OUT:
                listing.left_out.push_back(std::move(name));
                continue;
            case Described::VANISHED:
                continue;
            case Described::FAILED:
                // A directory that can be read but not searched: what its
                // entries are cannot be known.
                listing.error = failure;
                listing.left_out.clear();
                listing.loops.clear();
                return listing;
        }
        const auto known = table.alias_of.find(entry.host_name);
        if (known != table.alias_of.end()) {
            entry.alias = known->second;
        } else {
            auto alias = table.assigner.assign(entry.host_name);
            if (!alias) continue;
            table.alias_of.emplace(entry.host_name, *alias);
            table.host_of.emplace(*alias, entry.host_name);
            entry.alias = std::move(*alias);
        }
        entries.push_back(std::move(entry));
    }
    listing.entries = std::move(entries);
    return listing;
}

std::optional<HostEntry> HostDosTree::find_entry(const HostDir& dir, std::string_view component) const {
    if (component.empty() || has_dos_wildcard(component) || component == "." || component == "..") {
        return std::nullopt;
    }
    const std::string wanted = dos_upper(component);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt lists afresh: the entry may be new.
        if (attempt == 1 || !aliases_[dir.host_path].listed) list(dir);
        const AliasTable& table = aliases_[dir.host_path];
        std::string host_name;
        if (const auto by_alias = table.host_of.find(wanted); by_alias != table.host_of.end()) {
            host_name = by_alias->second;
        } else if (table.alias_of.count(std::string(component)) != 0) {
            host_name = component;
        } else {
            continue;
        }
        auto entry = describe(join_host_path(dir.host_path, host_name), host_name);
        if (!entry) return std::nullopt;
        entry->alias = table.alias_of.at(host_name);
        return entry;
    }
    return std::nullopt;
}

std::optional<HostDir> HostDosTree::resolve_directory(const DosPath& path, std::size_t count) const {
    if (path.too_deep) return std::nullopt;
    // Every file's open names its directory again; it is walked once.
    std::string key(1, path.drive.value_or(current_drive()));
    key += path.from_root ? '\\' : '.';
    for (std::size_t i = 0; i < count && i < path.components.size(); ++i) {
        key += dos_upper(path.components[i]);
        key += '\\';
    }
    if (const auto known = resolved_.find(key); known != resolved_.end()) return known->second;
    auto dir = walk_to_directory(path, count);
    if (dir) resolved_.emplace(std::move(key), *dir);
    return dir;
}

std::optional<HostDir> HostDosTree::walk_to_directory(const DosPath& path, std::size_t count) const {
    const HostDrive* on = drive(path.drive.value_or(current_drive()));
    if (on == nullptr) return std::nullopt;
    HostDir dir{on->root, 0};
    if (!path.from_root) {
        dir.host_path = on->current;
        dir.depth = host_components(on->current).size() - host_components(on->root).size();
    }
    for (std::size_t i = 0; i < count && i < path.components.size(); ++i) {
        const std::string_view component = path.components[i];
        if (component == ".") continue;
        if (component == "..") {
            if (dir.depth == 0) return std::nullopt;
            dir.host_path = dir.host_path.substr(0, dir.host_path.rfind('/'));
            if (dir.host_path.empty()) dir.host_path.push_back('/');
            --dir.depth;
            continue;
        }
        const auto found = find_entry(dir, component);
        if (!found || (found->attribute & ATTR_DIRECTORY) == 0) return std::nullopt;
        dir.host_path = join_host_path(dir.host_path, found->host_name);
        ++dir.depth;
    }
    return dir;
}

std::optional<std::string> HostDosTree::host_path_of_dos_path(std::string_view dos_path) const {
    const DosPath path = parse_dos_path(dos_path);
    if (path.components.empty()) {
        const auto dir = resolve_directory(path, 0);
        return dir ? std::optional<std::string>(dir->host_path) : std::nullopt;
    }
    const std::string_view last = path.components.back();
    const auto dir = resolve_directory(path, path.components.size() - (last == "." || last == ".." ? 0 : 1));
    if (!dir) return std::nullopt;
    if (last == "." || last == "..") return dir->host_path;
    const auto found = find_entry(*dir, last);
    if (!found) return std::nullopt;
    return join_host_path(dir->host_path, found->host_name);
}

std::optional<std::string> HostDosTree::listed_host_path_of_dos_path(std::string_view dos_path) const {
    // A name the run has listed is known without a look at the disk; the
    // open that follows finds out whether it is still there.
    const DosPath path = parse_dos_path(dos_path);
    if (!path.components.empty()) {
        const std::string_view last = path.components.back();
        const auto dir = last == "." || last == ".." ? std::nullopt : resolve_directory(path, path.components.size() - 1);
        const auto table = dir ? aliases_.find(dir->host_path) : aliases_.end();
        if (table != aliases_.end()) {
            const auto by_alias = table->second.host_of.find(dos_upper(last));
            if (by_alias != table->second.host_of.end()) return join_host_path(dir->host_path, by_alias->second);
        }
    }
    return host_path_of_dos_path(dos_path);
}

std::optional<std::string> HostDosTree::host_path_as_listed(std::string_view dos_path) const {
    const DosPath path = parse_dos_path(dos_path);
    const HostDrive* on = drive(path.drive.value_or(current_drive()));
    if (on == nullptr || path.too_deep) return std::nullopt;
    std::string host = path.from_root ? on->root : on->current;
    std::size_t depth =
        path.from_root ? 0 : host_components(on->current).size() - host_components(on->root).size();
    for (const std::string_view component : path.components) {
        if (component == ".") continue;
        if (component == "..") {
            if (depth == 0) return std::nullopt;
            host = host.substr(0, host.rfind('/'));
            if (host.empty()) host.push_back('/');
            --depth;
            continue;
        }
        const auto table = aliases_.find(host);
        if (table == aliases_.end()) return std::nullopt;
        const auto by_alias = table->second.host_of.find(dos_upper(component));
        if (by_alias == table->second.host_of.end()) return std::nullopt;
        host = join_host_path(host, by_alias->second);
        ++depth;
    }
    return host;
}

std::optional<std::string> HostDosTree::dos_names_of(std::string_view dos_path) const {
    const DosPath path = parse_dos_path(dos_path);
    if (path.too_deep) return std::nullopt;
    std::string names;
    if (path.drive) {
        names += *path.drive;
        names += ':';
    }
    if (path.from_root) names += '\\';
    for (std::size_t i = 0; i < path.components.size(); ++i) {
        const std::string_view component = path.components[i];
        if (i != 0) names += '\\';
        if (component == "." || component == "..") {
            names += component;
            continue;
        }
        const auto dir = resolve_directory(path, i);
        const auto found = dir ? find_entry(*dir, component) : std::nullopt;
        if (!found) return std::nullopt;
        names += found->alias;
    }
    return names;
}

std::optional<std::string> HostDosTree::dos_form_of_host_path(const std::string& word) const {
    struct stat info {};
    if (word.empty() || stat(word.c_str(), &info) != 0) return std::nullopt;
    const std::vector<std::string> parts = host_components(word);

    // The drive whose root holds the path most closely.
    const HostDrive* best = nullptr;
    std::size_t best_depth = 0;
    for (const HostDrive& each : drives_) {
        const std::vector<std::string> root = host_components(each.root);
        if (root.size() <= parts.size() && std::equal(root.begin(), root.end(), parts.begin()) &&
            (best == nullptr || root.size() > best_depth)) {
            best = &each;
            best_depth = root.size();
        }
    }
    if (best == nullptr) return std::nullopt;

    std::string form = std::string(1, best->letter) + ":";
    HostDir dir{best->root, 0};
    for (std::size_t i = best_depth; i < parts.size(); ++i) {
        const std::vector<HostEntry> entries = list(dir).entries;
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const HostEntry& entry) {
            return entry.host_name == parts[i] && entry.host_name != "." && entry.host_name != "..";
        });
        if (found == entries.end()) return std::nullopt;
        form += "\\" + found->alias;
        dir.host_path = join_host_path(dir.host_path, found->host_name);
        ++dir.depth;
    }
    if (best_depth == parts.size()) form += "\\";
    return relative_if_below_current(word, form, *best, best_depth, parts);
}

std::string HostDosTree::relative_if_below_current(const std::string& word, const std::string& absolute_form,
                                                   const HostDrive& on, std::size_t root_depth,
                                                   const std::vector<std::string>& parts) const {
    // A relative word stays relative when it names something below the
    // current directory, as the user wrote it: shorter, so deep working
    // directories do not push it past the path limits.
    if (word.front() == '/' || &on != &drives_.front()) return absolute_form;
    const std::vector<std::string> current = host_components(on.current);
    if (current.size() >= parts.size() || !std::equal(current.begin(), current.end(), parts.begin())) {
        return absolute_form;
    }
    std::size_t cut = 2;  // past the drive letter and colon
    for (std::size_t level = root_depth; level < current.size(); ++level) {
        cut = absolute_form.find('\\', cut + 1);
    }
    return absolute_form.substr(cut + 1);
}

}  // namespace talverin
