#pragma once
// Reads a card image file, whole or its head, never more than a card image
// can hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cardimg/card_model.h"
#include "cardimg/image_head.h"

namespace talverin::cardimg {

// The data of the largest card: the card writer holds 64 MiB.
inline constexpr std::size_t CARD_DATA_CAPACITY = std::size_t{64} << 20;
// No card image is longer, so no longer file is read.
inline constexpr std::size_t MAX_IMAGE_SIZE = IMAGE_HEAD_SIZE + CARD_DATA_CAPACITY;

// The path that names standard input: a pipe or a redirected file, taken
// as any other path would be, and called "standard input" in messages.
inline constexpr char STANDARD_INPUT[] = "-";
// How messages name the image at `path`.
std::string image_name(const std::string& path);

// The whole file, or none with `error` set ("PATH: why"). A regular file or
// a pipe (a FIFO, or a shell's <(...)) of at most MAX_IMAGE_SIZE bytes is
// read; anything else is refused, a regular file too large before anything
// of its size is allocated, a pipe once it has given more than the bound.
// A FIFO that has no writer yet is waited for.
std::optional<Bytes> read_image_file(const std::string& path, std::string& error);

// The same file, refused alike, but only its head is kept: a regular file
// is read no further, a pipe is read to its end (or past the bound) and
// the rest only counted.
std::optional<ImageHead> read_image_head(const std::string& path, std::string& error);

// A whole image file: a regular file mapped, a pipe read.
class MappedImage {
public:
    MappedImage() = default;
    MappedImage(MappedImage&& other) noexcept;
    MappedImage& operator=(MappedImage&& other) noexcept;
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    ~MappedImage();

    std::span<const std::uint8_t> bytes() const;

private:
    friend std::optional<MappedImage> map_image_file(const std::string& path, std::string& error);
    Bytes bytes_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
};

// The file as read_image_file takes it and refused alike; a regular file is
// mapped rather than copied. A regular file that shrinks while it is mapped
// makes its lost end fault when read: an image is not changed under cardimg.
std::optional<MappedImage> map_image_file(const std::string& path, std::string& error);

}  // namespace talverin::cardimg
