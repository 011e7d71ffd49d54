#include "card_files/scan_platform.h"

#include <filesystem>

namespace talverin::cardimg {
namespace {

// As talverin-sim takes a --drive directory.
std::string drive_root(const std::string& dir) {
    std::string root = std::filesystem::absolute(dir).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string without_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string on_tree_drive(const std::string& card_path) {
    std::string path(1, TREE_DRIVE);
    path += ':';
    path += card_path;
    return path;
}

}  // namespace

ScanPlatform::ScanPlatform(const std::string& dir, std::ostream& messages)
    : shown_dir_(without_trailing_slashes(dir)),
      root_(drive_root(dir)),
      messages_(messages),
      tree_({HostDrive{TREE_DRIVE, root_, ""}}),
      host_notices_(&messages, [this] { return listing_.last_failure(); },
                    [this] { return files_.last_failure(); },
                    [this](const char* dos_path) { return tree_.listed_host_path_of_dos_path(dos_path); }),
      files_([this](std::string_view dos_path) { return tree_.listed_host_path_of_dos_path(dos_path); }) {
    host_notices_.set_name("cardimg");
    port_table_.com = STANDARD_COM_BASES;
    port_table_.lpt = STANDARD_LPT_BASES;
}

Platform ScanPlatform::platform() {
    return Platform{process_, console_, listing_, files_, ctrl_break_, port_table_, port_io_, notices_, progress_};
}

std::optional<std::string> ScanPlatform::host_path_of(const std::string& card_path) const {
    return tree_.host_path_of_dos_path(on_tree_drive(card_path));
}

std::optional<std::string> ScanPlatform::listed_host_path_of(const std::string& card_path) const {
    return tree_.host_path_as_listed(on_tree_drive(card_path));
}

std::string ScanPlatform::shown_path(const std::string& host_path) const {
    if (host_path == root_) return shown_dir_;
    const std::string below = root_ == "/" ? root_ : root_ + "/";
    if (host_path.compare(0, below.size(), below) != 0) return host_path;
    std::string shown = shown_dir_;
    if (shown.back() != '/') shown += '/';
    shown.append(host_path, below.size(), std::string::npos);
    return shown;
}

void ScanPlatform::ScanNotices::directory_unreadable(const char* dos_path, DosError code) {
    console_.flush();
    host_.directory_unreadable(dos_path, code);
}

void ScanPlatform::ScanNotices::path_too_long(const char*) {
    console_.flush();
    out_ << "cardimg: hint: a file's DOS path holds at most 64 characters and a directory's 62, counted from "
            "the tree's root (\\DIR\\FILE.TXT)\n"
         << std::flush;
}

void ScanPlatform::ScanNotices::file_failed(const char* dos_path, DosError code) {
    console_.flush();
    host_.file_failed(dos_path, code);
}

void ScanPlatform::ScanNotices::file_path_cut(const char* dos_path, const char* kept, DosError code) {
    console_.flush();
    host_.file_path_cut(dos_path, kept, code);
}

void ScanPlatform::ScanNotices::image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) {
    console_.flush();
    host_.image_too_large(image_bytes, capacity_bytes);
}

void ScanPlatform::ScanNotices::too_many_entries(const char* dos_path, std::uint32_t entries,
                                                 std::uint32_t most_entries) {
    console_.flush();
    host_.too_many_entries(dos_path, entries, most_entries);
}

}  // namespace talverin::cardimg
