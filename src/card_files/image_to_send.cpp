#include "card_files/image_to_send.h"

#include <map>

#include "card_files/card_check.h"
#include "card_files/card_reader.h"
#include "image/dir_entry.h"
#include "image/image_table.h"
#include "image/placement_walk.h"
#include "image/tree_scan.h"
#include "run/program.h"

namespace talverin::cardimg {
namespace {

struct WalkedFile {
    std::string path;
    std::uint32_t offset;
    std::uint32_t size;
    bool operator==(const WalkedFile&) const = default;
};

class FileList final : public PlacementVisitor {
public:
    void file(Program& program, const PlacedFile& placed) override {
        files.push_back(WalkedFile{std::string(program.path_buffer.data(), placed.path_length), placed.offset,
                                   placed.size});
    }
    std::vector<WalkedFile> files;
};

// The files in layout order, which is the walk's.
std::vector<WalkedFile> files_of(const CardModel& model) {
    std::vector<WalkedFile> files;
    for (const CardTable& table : model.tables) {
        for (const CardEntry& entry : table.entries) {
            if (!entry.is_directory()) files.push_back(WalkedFile{entry.path, entry.offset, entry.size});
        }
    }
    return files;
}

}  // namespace

bool ImageToSend::open(const std::string& path, std::vector<std::string>& errors) {
    name_ = image_name(path);
    std::string error;
    image_ = open_image_to_read_on(path, name_, error);
    if (!image_) {
        errors.push_back(error);
        return false;
    }
    model_ = read_card(image_->head);
    const Faults faults = check_card(model_);
    for (const Fault& fault : faults) errors.push_back(name_ + ": " + fault_line(fault));
    if (!faults.empty()) return false;
    return walkable(errors);
}

// Sound as cardimg check sees it, and within what the walk can carry: a
// table to walk, and each path it builds within what a file request
// carries, so that none is cut short or runs past the path buffer.
bool ImageToSend::walkable(std::vector<std::string>& errors) const {
    if (model_.tables.empty()) {
        errors.push_back(name_ + ": the image holds no file and no directory: there is nothing to write");
        return false;
    }
    std::vector<std::size_t> dir_length(model_.tables.size(), 0);
    bool fits = true;
    for (std::size_t t = 0; t < model_.tables.size(); ++t) {
        for (const CardEntry& entry : model_.tables[t].entries) {
            if (entry.is_directory() && !entry.has_sub_table()) continue;
            const std::size_t length = dir_length[t] + entry_component_length(entry.raw.data());
            if (entry.sub_table) dir_length[*entry.sub_table] = length;
            if (length > MAX_FILE_PATH_LENGTH) {
                errors.push_back(name_ + ": " + entry.path + ": the path has " + std::to_string(length) +
                                 " characters, more than the " + std::to_string(MAX_FILE_PATH_LENGTH) +
                                 " a file request carries");
                fits = false;
            }
        }
    }
    return fits;
}

CardImageInput ImageToSend::input() const {
    const auto reserved = static_cast<std::uint16_t>(model_.reserved_size);
    const std::uint8_t* start = image_->head.bytes.data() + reserved;
    return CardImageInput{reserved, std::span<const std::uint8_t>(start, model_.table_end - reserved)};
}

bool ImageToSend::walk(const Platform& platform, std::vector<std::string>& errors) {
    auto program = std::make_unique<Program>(platform);
    const std::uint16_t table_end = take_card_image(*program, input());
    FileList walked;
    place_files(*program, table_end, walked, Offsets::RECORDED);
    const std::vector<WalkedFile> read = files_of(model_);
    if (walked.files != read) {
        errors.push_back(name_ + ": the walk over the table reaches " + std::to_string(walked.files.size()) +
                         " files, not the " + std::to_string(read.size()) + " the table holds where it holds them");
        return false;
    }
    CardImageFiles::Table files;
    for (const WalkedFile& file : walked.files) files[file.path] = CardImageFiles::Extent{file.offset, file.size};
    files_ = std::make_unique<CardImageFiles>(image_->fd.release(), image_->opened, std::move(files));
    return true;
}

}  // namespace talverin::cardimg
