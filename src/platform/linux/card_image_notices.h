#pragma once
// Notices of a run that sends a card image file: a file of the image that
// fails is named by its card path in the image, with the reason the
// image's files give (a read error, the image changed while it was sent).
// The rest are the run's usual notices.

#include <ostream>
#include <string>

#include "platform/linux/card_image_files.h"
#include "platform/notices.h"

namespace talverin {

class CardImageNotices final : public Notices {
public:
    // `prefix` begins each line of its own ("talverin: card.img: ").
    CardImageNotices(Notices& others, const CardImageFiles& files, std::ostream& out, std::string prefix)
        : others_(others), files_(files), out_(out), prefix_(std::move(prefix)) {}

    void directory_unreadable(const char* dos_path, DosError code) override {
        others_.directory_unreadable(dos_path, code);
    }
    void path_too_long(const char* dos_path) override { others_.path_too_long(dos_path); }
    void file_failed(const char* dos_path, DosError code) override;
    // An image's paths hold no blank.
    void file_path_cut(const char* dos_path, const char* kept, DosError code) override {
        others_.file_path_cut(dos_path, kept, code);
    }
    void image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) override {
        others_.image_too_large(image_bytes, capacity_bytes);
    }
    void image_beyond_largest_card(std::uint64_t image_bytes, std::uint64_t largest_card_bytes) override {
        others_.image_beyond_largest_card(image_bytes, largest_card_bytes);
    }
    void too_many_entries(const char* dos_path, std::uint32_t entries, std::uint32_t most_entries) override {
        others_.too_many_entries(dos_path, entries, most_entries);
    }

private:
    Notices& others_;
    const CardImageFiles& files_;
    std::ostream& out_;
    std::string prefix_;
};

}  // namespace talverin
