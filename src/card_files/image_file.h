#pragma once
// Reads a card image file, whole or its head, never more than a card image
// can hold.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "card_files/card_model.h"
#include "card_files/image_head.h"
#include "card_files/unique_fd.h"

namespace talverin::cardimg {

// The data of the largest card: the card writer holds 64 MiB.
inline constexpr std::size_t CARD_DATA_CAPACITY = std::size_t{64} << 20;
// No card image is longer, so no longer file is read.
inline constexpr std::size_t MAX_IMAGE_SIZE = IMAGE_HEAD_SIZE + CARD_DATA_CAPACITY;

// The path that names standard input: a pipe or a redirected file, taken
// as any other path would be, and called "standard input" in messages.
inline constexpr char STANDARD_INPUT[] = "-";
// How messages name the image at `path`: shown escaped
// (text/shown_bytes.h), as every host path in a message is.
std::string image_name(const std::string& path);

// Told, after each piece of a regular file is read, how many bytes are in.
using PieceRead = std::function<void(std::size_t bytes_read)>;

// The whole file, or none with `error` set ("PATH: why"). A regular file or
// a pipe (a FIFO, or a shell's <(...)) of at most MAX_IMAGE_SIZE bytes is
// read; anything else is refused, a regular file too large before anything
// of its size is allocated, a pipe once it has given more than the bound.
// A FIFO that has no writer yet is waited for. A regular file is copied,
// never mapped (one cut short under a mapping faults where it is read),
// and is refused when it changed while it was read: it ended before its
// length, went on past it, or its length or modification time moved.
std::optional<Bytes> read_image_file(const std::string& path, std::string& error, const PieceRead& piece_read = {});

// The same file, refused alike, but only its head is kept: a regular file
// is read no further, a pipe is read to its end (or past the bound) and
// the rest only counted.
std::optional<ImageHead> read_image_head(const std::string& path, std::string& error);

// An image file held open to be read on where its files' data lie.
struct OpenImage {
    UniqueFd fd;
    struct stat opened {};  // what was opened, as it stood then
    ImageHead head;
};

// The same file, refused alike, and a pipe too: it cannot be read again
// at an offset. Only its head is read, through the descriptor kept open,
// and it is refused when it changed meanwhile. `name` is how messages
// name it.
std::optional<OpenImage> open_image_to_read_on(const std::string& path, const std::string& name, std::string& error);

// The parts of the readers above that the image's other readers share
// (image_reader.h).
//
// Opens `path` (standard input: a copy of it) without waiting, for a
// FIFO's writer or a device's line, never as a controlling terminal, never
// inherited; -1 with `error` set when it cannot be opened or is neither a
// regular file nor a pipe. `opened` is what was opened. `pipes` false: a
// refusal names only a regular file as what is taken (a pipe is refused
// after the open, in words of its own).
int open_image_file(const std::string& path, const std::string& name, struct stat& opened, std::string& error,
                    bool pipes = true);
// A regular file opened at its start is read where its data lie; anything
// else (a pipe, a file handed over on standard input part-read already) is
// read on from where it stands, once, in order.
bool read_where_data_lie(int fd, const struct stat& opened);
// Makes a pipe's reads wait for its data, and waits for a FIFO's first
// writer; false with `error` set.
bool wait_for_pipe_data(int fd, const std::string& name, std::string& error);
// "NAME: refused: MORE than the N bytes a card image can take"; `more` is
// "N bytes, more" or "the pipe gives more".
std::string too_large_error(const std::string& name, const std::string& more);
std::string changed_while_read_error(const std::string& name, off_t when_opened, std::uint64_t now);

}  // namespace talverin::cardimg
