#include "card_files/diff_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "card_files/card_diff.h"
#include "card_files/card_reader.h"
#include "card_files/diff_report.h"
#include "card_files/image_reader.h"
#include "card_files/scan_platform.h"
#include "card_files/tree_layout.h"
#include "text/shown_bytes.h"
#include "text/json_bytes.h"

namespace talverin::cardimg {
namespace {

constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_TROUBLE = 2;

int trouble(const std::string& error) {
    std::cerr << "cardimg: " << error << "\n";
    return EXIT_TROUBLE;
}

}  // namespace

int run_diff(const DiffRequest& request) {
    struct stat dir {};
    if (::stat(request.dir.c_str(), &dir) != 0) {
        const int stat_errno = errno;
        return trouble(shown_bytes(request.dir) + ": " + std::strerror(stat_errno));
    }
    if (!S_ISDIR(dir.st_mode)) return trouble(shown_bytes(request.dir) + ": not a directory");
    std::string error;
    // Read, not mapped: an image cut short under a mapping would end the
    // run by SIGBUS; one that moves while read is refused. Only its head is
    // held; the files' data go through a buffer as they are compared.
    const auto image = ImageReader::open(request.image, error);
    if (!image) return trouble(error);
    ImageHead head;
    head.bytes = image->head();
    // A pipe's length is known once it has ended; no table lies past its
    // head, so until then any length past the head reads the same table.
    head.file_size = image->known_size().value_or(head.bytes.size());
    const CardModel card = read_card(head, request.reserved_size);

    ScanPlatform tree(request.dir, std::cerr);
    // The tree is laid out behind the reserved area the card has; no other
    // card parameter moves anything.
    const std::vector<std::string> switches =
        card.reserved_size == 0 ? std::vector<std::string>{"/A:1", "/D:7"} : std::vector<std::string>{};
    const TreeLayout layout = lay_out_tree(tree, switches);
    if (layout.outcome != LayoutOutcome::LAID_OUT) {
        return trouble(shown_bytes(request.dir) + ": talverin would not send this tree, so no card holds it");
    }

    const auto diff = diff_card(*image, head.bytes, card, layout, tree, error);
    if (!diff) return trouble(error);
    if (request.json) {
        std::cout << json_text(diff_json(*diff)) << "\n";
    } else {
        std::cout << diff_text(*diff, request.all);
    }
    return diff->same() ? 0 : EXIT_DIFFERENT;
}

}  // namespace talverin::cardimg
