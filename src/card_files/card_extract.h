#pragma once
// Writes the tree of a card image back to a host directory.
//
// The names come from the image, so nothing is written unless every one is
// a plain 8.3 name, unique in its directory, and every file's data lie
// within the image. Existing symbolic links are never followed or
// replaced, existing files are replaced only when forced (by a new file
// renamed over them, so a hard link elsewhere keeps its content), and every
// path is opened relative to the directory above it, never by a path
// string, so nothing lands outside the target directory. The target
// directory itself is opened as the user named it, and what of it is
// missing is made.
//
// The whole tree is written or nothing is: each file's data go under a
// temporary name beside its own, and only once every file is whole, and
// the image has been read to its end as it stood, is each renamed to its
// name. A failure (a full disk, a file size limit, an image that could not
// be read as its table has it) or a
// signal that would end the process takes back what the run made, its
// files and the directories it created, the target's among them, and
// leaves what was there before; the signal then ends the process as it
// would have. A file --force replaces keeps its old content until every
// file is whole.

#include <string>
#include <vector>

#include "card_files/card_model.h"
#include "card_files/image_data.h"

namespace talverin::cardimg {

struct ExtractOptions {
    bool force = false;  // replace existing regular files
};

struct ExtractOutcome {
    bool ok = false;
    // Why nothing was written; one line each, naming the file.
    std::vector<std::string> errors;
    // Stamps that name no real moment: the file keeps the time of writing.
    std::vector<std::string> notes;
    unsigned files = 0;
    unsigned directories = 0;
};

// Creates `dir` when it does not exist, with its missing parents, then the
// tree. Every refusal is found before the first byte is written. The
// files' data are read from `image` a piece at a time, through a buffer of
// each writer's own (several write at a time from an image read anywhere),
// in the order they lie; `model` is read from its head, its file_size the
// image's length (a pipe's, as its header gives it until it has ended: it
// is read to its end before anything is put in place, and one of another
// length fails the run).
ExtractOutcome extract_card(ImageData& image, const CardModel& model, const std::string& dir,
                            const ExtractOptions& options);
// The same of an image in memory.
ExtractOutcome extract_card(const Bytes& image, const CardModel& model, const std::string& dir,
                            const ExtractOptions& options);

}  // namespace talverin::cardimg
