#pragma once
// A card image file read through the reader's buffer, never whole: its
// head (which holds the table) kept, its files' data read where they lie
// in a regular file, or once, in order, from a pipe. Refused alike as by
// read_image_file: anything but a regular file or a pipe, more than a card
// image can hold, a file that moves while it is read.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "card_files/image_data.h"
#include "card_files/image_head.h"
#include "card_files/unique_fd.h"

namespace talverin::cardimg {

class ImageReader final : public ImageData {
public:
    // Opens `path` (STANDARD_INPUT too) and reads its head; none with
    // `error` set ("NAME: why").
    static std::unique_ptr<ImageReader> open(const std::string& path, std::string& error);

    // The first min(length, IMAGE_HEAD_SIZE) bytes.
    const Bytes& head() const { return head_; }
    // The length, once known: a regular file's from the start, a pipe's
    // once it has ended.
    std::optional<std::size_t> known_size() const;

    bool in_any_order() const override { return regular_; }
    std::optional<std::size_t> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                       std::string& error) override;
    bool finish(std::string& error) override;
    std::size_t size() const override;
    void give_way_to(std::function<bool()> stop) override { stop_ = std::move(stop); }

private:
    ImageReader(UniqueFd fd, std::string name, const struct stat& opened, bool regular)
        : fd_(std::move(fd)), name_(std::move(name)), opened_(opened), regular_(regular) {}
    bool read_head(std::string& error);
    std::optional<std::size_t> read_file_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                            std::string& error) const;
    // The pipe's next bytes, as many as come at once; 0 at its end.
    std::optional<std::size_t> read_pipe(std::uint8_t* into, std::size_t count, std::string& error);

    UniqueFd fd_;
    std::string name_;
    struct stat opened_ {};
    bool regular_;
    Bytes head_;
    std::function<bool()> stop_;
    // A pipe: how much of it has been read, and whether it has ended.
    std::uint64_t position_ = 0;
    bool ended_ = false;
    std::string failure_;  // what stopped its reading for good
};

}  // namespace talverin::cardimg
