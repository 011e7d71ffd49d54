#pragma once
// A card image file opened to be sent by talverin --image: checked as
// cardimg check checks it, with its words, and walked as the program walks
// a table before anything is sent, so that every unit the run sends comes
// from what was checked. The image's files are then served from it by
// their card paths, read where they lie, through the descriptor that was
// checked.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_files/card_model.h"
#include "card_files/image_file.h"
#include "platform/linux/card_image_files.h"
#include "platform/card_image_input.h"
#include "platform/platform.h"

namespace talverin::cardimg {

class ImageToSend {
public:
    // Opens the image at `path` and checks it: false, with one line per
    // fault in `errors` ("NAME: ..." where NAME is the path as a terminal
    // may show it), when it cannot be read, is no regular file, or is not
    // sound, or when the walk could not send it (no entry, a path longer
    // than a file request carries).
    bool open(const std::string& path, std::vector<std::string>& errors);

    // The program's own walk over the checked table, on a run's `platform`
    // (it reads nothing through it): false, with `errors`, when the walk
    // does not reach the files the table reading found, where it found
    // them. Then the files are ready.
    bool walk(const Platform& platform, std::vector<std::string>& errors);

    // Valid while this lives.
    CardImageInput input() const;
    // The image's files, by card path; after walk().
    CardImageFiles& files() { return *files_; }
    const std::string& name() const { return name_; }

private:
    bool walkable(std::vector<std::string>& errors) const;

    std::string name_;
    std::optional<OpenImage> image_;
    CardModel model_;
    std::unique_ptr<CardImageFiles> files_;
};

}  // namespace talverin::cardimg
