#pragma once
// One port device on the hosted bus, addressed by register offset (0..7)
// from its base.

#include <cstdint>
#include <functional>
#include <utility>

namespace talverin {

class HostedRegisters {
public:
    virtual ~HostedRegisters() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;

    // Called once, when the port finds its device gone and has named it.
    void when_gone(std::function<void()> told) { when_gone_ = std::move(told); }

protected:
    void tell_gone() const {
        if (when_gone_) when_gone_();
    }

private:
    std::function<void()> when_gone_;
};

}  // namespace talverin
