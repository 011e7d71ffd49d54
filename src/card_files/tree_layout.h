#pragma once
// The card image a host tree makes, laid out by the program's own code:
// its switch parser on the SWITCH words, its scan of the tree into the
// directory table, its capacity check and its placement walk. Nothing of
// the files' data is read here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card_files/card_model.h"
#include "card_files/scan_platform.h"

namespace talverin::cardimg {

struct LaidFile {
    std::string card_path;  // "\SUB\C.DAT"
    // The host file behind it; none only when its name no longer leads
    // anywhere the run listed.
    std::optional<std::string> host_path;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

enum class LayoutOutcome : std::uint8_t {
    LAID_OUT,
    BAD_SWITCHES,  // what the words said could not be taken
    REFUSED,       // the program refuses to send this tree
};

struct TreeLayout {
    LayoutOutcome outcome = LayoutOutcome::REFUSED;
    std::uint32_t reserved_size = 0;
    // The image up to data_start, as the card writer assembles it: the
    // reserved area and the header zero but for the totals, then the table.
    Bytes head;
    std::uint32_t image_end = 0;
    std::size_t directories = 0;
    std::vector<LaidFile> files;  // in walk order, which is image order
};

// The largest card image: the card writer holds 64 MiB.
inline constexpr std::uint64_t LARGEST_CARD = std::uint64_t{64} << 20;

// The program's messages (a bad switch, a refused tree) and notices go to
// the platform's stream as they come. Port switches (/C, /P) and text that
// is no switch are refused: a card image is built without a link, from the
// tree named apart from the switches.
TreeLayout lay_out_tree(ScanPlatform& platform, const std::vector<std::string>& switch_words);

}  // namespace talverin::cardimg
