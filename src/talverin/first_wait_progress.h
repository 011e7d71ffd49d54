#pragma once
// A run's progress with something to do once, when the program first
// waits for a device: its messages are out by then, and nothing else
// comes before the wait.

#include <functional>
#include <utility>

#include "platform/progress.h"

namespace talverin {

class FirstWaitProgress final : public Progress {
public:
    FirstWaitProgress(Progress& inner, std::function<void()> at_first_wait)
        : inner_(inner), at_first_wait_(std::move(at_first_wait)) {}

    void detecting() override {
        if (at_first_wait_) std::exchange(at_first_wait_, {})();
        inner_.detecting();
    }
    void link_open() override { inner_.link_open(); }
    void image(std::uint64_t image_end) override { inner_.image(image_end); }
    void unit_begun() override { inner_.unit_begun(); }
    void placing(std::uint32_t offset, std::uint32_t size, const char* file) override {
        inner_.placing(offset, size, file);
    }
    void unit_bytes(std::uint32_t sent) override { inner_.unit_bytes(sent); }
    void done() override { inner_.done(); }

private:
    Progress& inner_;
    std::function<void()> at_first_wait_;
};

}  // namespace talverin
