#pragma once
// The card writer's side of the serial opening and of the credits, on a
// pty's master: ESC for ENQ, then one ACK for each byte it takes. It can
// hang up mid-transfer by closing the master, as an unplugged USB adapter
// does to its tty.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/pty_pair.h"

namespace talverin::testing {

class PtyCardWriter {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Pause {
        std::size_t after;  // bytes taken
        std::chrono::milliseconds length;
    };
    // A slow device: each of the first `bytes` taken is answered `each` late.
    struct SlowStart {
        std::size_t bytes;
        std::chrono::milliseconds each;
    };

    // `hang_up_after`: close the master once that many bytes have been taken
    // after the link opened, leaving the last one without its ACK. `pause`:
    // hold that byte's ACK back for a while, as a device busy writing.
    explicit PtyCardWriter(PtyPair& pty, std::optional<std::size_t> hang_up_after = std::nullopt,
                           std::optional<Pause> pause = std::nullopt, std::optional<SlowStart> slow = std::nullopt)
        : pty_(pty), hang_up_after_(hang_up_after), pause_(pause), slow_(slow), thread_([this] { run(); }) {}
    ~PtyCardWriter() {
        stop_ = true;
        thread_.join();
    }
    PtyCardWriter(const PtyCardWriter&) = delete;
    PtyCardWriter& operator=(const PtyCardWriter&) = delete;

    // Every byte after the PC's ACK.
    Bytes wire() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_;
    }
    std::size_t taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_.size();
    }
    termios line_at_enq() {
        std::lock_guard<std::mutex> lock(mutex_);
        return line_at_enq_;
    }
    bool hung_up() const { return hung_up_; }
    // True once `count` bytes were taken, false when `longest` passed first.
    bool wait_until_taken(std::size_t count, std::chrono::milliseconds longest) {
        const auto deadline = std::chrono::steady_clock::now() + longest;
        while (taken() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Waits until nothing more arrives, for the last bytes still on their way.
    Bytes settled_wire() {
        for (std::size_t seen = 0; seen == 0 || seen != taken();) {
            seen = taken();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return wire();
    }

private:
    void run() {
        enum class Phase { WAITING_ENQ, WAITING_ACK, OPEN } phase = Phase::WAITING_ENQ;
        while (!stop_ && !hung_up_) {
            pollfd ready{pty_.master(), POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0 || (ready.revents & POLLIN) == 0) continue;
            std::uint8_t chunk[256];
            const ssize_t got = read(pty_.master(), chunk, sizeof chunk);
            for (ssize_t i = 0; i < got && !hung_up_; ++i) {
                const std::uint8_t byte = chunk[i];
                std::lock_guard<std::mutex> lock(mutex_);
                if (phase == Phase::OPEN) {
                    wire_.push_back(byte);
                    if (hang_up_after_ && wire_.size() >= *hang_up_after_) {
                        pty_.close_master();
                        hung_up_ = true;
                    } else {
                        if (pause_ && wire_.size() == pause_->after) std::this_thread::sleep_for(pause_->length);
                        if (slow_ && wire_.size() <= slow_->bytes) std::this_thread::sleep_for(slow_->each);
                        pty_.send({0x06});
                    }
                } else if (phase == Phase::WAITING_ENQ && byte == 0x05) {
                    line_at_enq_ = pty_.settings();
                    pty_.send({0x1B});
                    phase = Phase::WAITING_ACK;
                } else if (phase == Phase::WAITING_ACK && byte == 0x06) {
                    phase = Phase::OPEN;
                    pty_.send({0x06});
                }
            }
        }
    }

    PtyPair& pty_;
    const std::optional<std::size_t> hang_up_after_;
    const std::optional<Pause> pause_;
    const std::optional<SlowStart> slow_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hung_up_{false};
    std::mutex mutex_;
    Bytes wire_;
    termios line_at_enq_{};
    std::thread thread_;
};

}  // namespace talverin::testing
