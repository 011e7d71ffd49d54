#include "card_files/build_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "card_files/atomic_output.h"
#include "card_files/card_build.h"
#include "card_files/scan_platform.h"
#include "card_files/tree_layout.h"
#include "platform/linux/host_progress.h"
#include "text/shown_bytes.h"
#include "platform/linux/terminal_progress.h"

namespace talverin::cardimg {
namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Written as it comes, so a reader of the list sees each file as it is
// taken; a reader that has gone away ends the run by SIGPIPE.
void write_out(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
}

int fail(const std::string& error) {
    std::cerr << "cardimg: " << error << "\n";
    return EXIT_FAILED;
}

int usage(const std::string& error) {
    std::cerr << "cardimg: " << error << "\n";
    return EXIT_USAGE;
}

std::string count_text(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int run_build(const BuildRequest& request) {
    // As every other command reads an image from standard input.
    const bool to_standard_output = request.image == STANDARD_OUTPUT;
    if (to_standard_output && isatty(STDOUT_FILENO) == 1) {
        return usage("refused: standard output is a terminal, and a card image is binary; redirect it (cardimg "
                     "build DIR - > card.img) or name an image file");
    }
    if (to_standard_output && request.verbose) {
        return usage("-v lists the files on standard output, where - writes the image; name an image file to have "
                     "both");
    }
    struct stat dir {};
    if (::stat(request.dir.c_str(), &dir) != 0) {
        const int stat_errno = errno;
        return fail(shown_bytes(request.dir) + ": " + std::strerror(stat_errno));
    }
    if (!S_ISDIR(dir.st_mode)) return fail(shown_bytes(request.dir) + ": not a directory");

    std::string error;
    AtomicOutput output;
    // Before the scan: an image that may not be written is refused at once.
    if (!to_standard_output && !output.prepare(request.image, request.force, error)) return fail(error);

    ScanPlatform tree(request.dir, std::cerr);
    const TreeLayout layout = lay_out_tree(tree, request.switches);
    if (layout.outcome == LayoutOutcome::BAD_SWITCHES) return EXIT_USAGE;
    if (layout.outcome == LayoutOutcome::REFUSED) return EXIT_FAILED;

    if (!to_standard_output && !output.create(error)) return fail(error);
    // As a transfer's, on stderr when it is a terminal.
    const ProgressSettings settings = progress_settings("");
    HostProgress progress(std::cerr, settings, {}, [] { return terminal_width(); });
    if (settings.status_line) progress.guard(std::cerr);
    const auto taken = [&](const LaidFile& file) {
        if (!request.verbose) return;
        progress.hide();
        std::string line = file.host_path ? shown_bytes(tree.shown_path(*file.host_path)) : std::string("?");
        line += " -> ";
        line += file.card_path;
        line += '\n';
        write_out(line);
    };
    const int out = to_standard_output ? STDOUT_FILENO : output.fd();
    const std::string name = to_standard_output ? "standard output" : shown_bytes(request.image);
    if (!write_card_image(layout, tree, out, name, progress, taken, error)) {
        progress.hide();
        output.discard();
        return fail(error);
    }
    if (!to_standard_output && !output.commit(error)) {
        progress.hide();
        return fail(error);
    }
    progress.hide();
    // Standard output holds the image, and nothing else.
    if (to_standard_output) return 0;
    std::string summary = count_text(layout.files.size(), "file", "files");
    summary += ", ";
    summary += count_text(layout.directories, "directory", "directories");
    summary += ", ";
    summary += count_text(layout.image_end, "byte", "bytes");
    summary += " written to ";
    summary += shown_bytes(request.image);
    summary += '\n';
    write_out(summary);
    return 0;
}

}  // namespace talverin::cardimg
