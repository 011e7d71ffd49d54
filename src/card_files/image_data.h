#pragma once
// Where the files' data of a card image are read from, a piece at a time
// into the reader's own buffer: an image file read where its data lie, a
// pipe read once in order, or bytes already in memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace talverin::cardimg {

class ImageData {
public:
    virtual ~ImageData() = default;

    // True: any offset can be read, from several threads at once. False:
    // each read starts at or past the end of the one before, except within
    // the head, which is kept.
    virtual bool in_any_order() const = 0;
    // Up to `count` bytes at `offset` into `into`: fewer only where the
    // image ends; none on a failure, with `error` set ("IMAGE: why").
    virtual std::optional<std::size_t> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                               std::string& error) = 0;
    // Reads what is left (a pipe, counted) and makes sure the image stood
    // still while it was read (a file): false with `error` set. size() is
    // the image's length from then on.
    virtual bool finish(std::string& error) = 0;
    // The image's length; a pipe's is known only once it has ended.
    virtual std::size_t size() const = 0;
    // A wait for a pipe's data gives way once `stop` says so: the read then
    // fails.
    virtual void give_way_to(std::function<bool()> stop) { (void)stop; }
};

// An image held in memory, as the tests build them.
class ImageInMemory final : public ImageData {
public:
    explicit ImageInMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool in_any_order() const override { return true; }
    std::optional<std::size_t> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                       std::string&) override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t got = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes_.data() + offset, got);
        return got;
    }
    bool finish(std::string&) override { return true; }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace talverin::cardimg
