#pragma once
// Writes the card image of a laid-out tree into a file: the files' data in
// image order, each read once from its host file straight into its place
// and checked against the size the table holds, each decision the
// program's: a file whose length cannot be taken by seeking to its end, or
// that changed size since the scan, or ends before that size is refused;
// bytes it gains while it is read are left out. The image is written in
// order, never sought: the reserved area, the header and the table, then
// the files' data, so no image is ever held whole and the output may be a
// pipe.

#include <functional>
#include <string>

#include "card_files/scan_platform.h"
#include "card_files/tree_layout.h"
#include "platform/progress.h"

namespace talverin::cardimg {

// Told of each file before its data are read.
using FileTaken = std::function<void(const LaidFile& file)>;

// `out`: an empty file, or a pipe, open for writing, named `image` in
// messages (shown escaped already, as a host path in a message is). `progress` hears what a transfer's
// progress hears. False, with `error` set ("PATH: why"), when a file cannot
// be read whole as the table holds it or the image cannot be written; what
// was written of it is then to be thrown away.
bool write_card_image(const TreeLayout& layout, const ScanPlatform& tree, int out, const std::string& image,
                      Progress& progress, const FileTaken& taken, std::string& error);

}  // namespace talverin::cardimg
