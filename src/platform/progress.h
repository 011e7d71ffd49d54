#pragma once
// How a transfer goes, for a platform that can show it beside the console
// (a status line, notices when the device is silent). The console text
// never changes for it. It is told at unit granularity and, within a unit's
// data, every PROGRESS_STEP bytes, so the data path pays only a counter.

#include <cstdint>

namespace talverin {

inline constexpr std::uint32_t PROGRESS_STEP = 128;

class Progress {
public:
    virtual ~Progress() = default;
    // The device is being looked for (or the forced port waited on).
    virtual void detecting() = 0;
    virtual void link_open() = 0;
    // After the scan: the ImageOffset just past the image's end.
    virtual void image(std::uint64_t image_end) = 0;
    // A transfer unit begins.
    virtual void unit_begun() = 0;
    // The next unit carries image data: `size` bytes placed at `offset`,
    // from the file at the NUL-terminated DOS path (null: the table).
    virtual void placing(std::uint32_t offset, std::uint32_t size, const char* file) = 0;
    // The current unit has sent this many of its data bytes.
    virtual void unit_bytes(std::uint32_t sent) = 0;
    // The last unit has gone.
    virtual void done() = 0;
};

// For a platform that shows nothing.
class NoProgress final : public Progress {
public:
    void detecting() override {}
    void link_open() override {}
    void image(std::uint64_t) override {}
    void unit_begun() override {}
    void placing(std::uint32_t, std::uint32_t, const char*) override {}
    void unit_bytes(std::uint32_t) override {}
    void done() override {}
};

}  // namespace talverin
