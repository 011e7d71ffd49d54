#pragma once
// A dumb byte pump between the PC's end of a line and the device's, as a
// cable: bytes go across unchanged, and when either end goes the other is
// closed, as a cable cut at one end leaves the other hanging. A pty master
// reads EIO before its slave is first opened as well as after it is last
// closed, so a pty end counts as gone only once a byte has come from it.
//
// Closing a pty master hangs its slave up, and the hang-up throws away
// input the slave has not read yet, which no cable does to bytes it has
// delivered. So when the device's end is a pty, the relay holds a
// descriptor on its slave as well and, once the PC has gone, waits until
// the device has read everything before it closes the master. That
// descriptor also keeps the master from seeing the device's own going: a
// device that ends leaves the PC a silent line.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace talverin::testing {

class ByteRelay {
public:
    // Takes over the descriptors. `device_slave`: one on the device end's
    // pty slave, or -1.
    ByteRelay(int pc_end, int device_end, int device_slave = -1)
        : ends_{pc_end, device_end}, device_slave_(device_slave) {
        for (const int fd : ends_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~ByteRelay() {
        stop_ = true;
        thread_.join();
        close_both();
        if (device_slave_ >= 0) close(device_slave_);
    }
    ByteRelay(const ByteRelay&) = delete;
    ByteRelay& operator=(const ByteRelay&) = delete;

    std::size_t to_device() const { return to_device_.load(); }
    // An end has gone and both are closed.
    bool cut() const { return cut_.load(); }

private:
    static constexpr std::size_t PC = 0, DEVICE = 1;

    void run() {
        std::array<bool, 2> heard{false, false};
        std::array<std::uint8_t, 4096> chunk{};
        while (!stop_ && !cut_) {
            pollfd ready[2] = {{ends_[PC], POLLIN, 0}, {ends_[DEVICE], POLLIN, 0}};
            if (poll(ready, 2, 10) <= 0) continue;
            for (std::size_t side : {PC, DEVICE}) {
                if ((ready[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || cut_) continue;
                const ssize_t got = ::read(ends_[side], chunk.data(), chunk.size());
                if (got > 0) {
                    heard[side] = true;
                    if (!pass(ends_[1 - side], chunk.data(), static_cast<std::size_t>(got))) close_both();
                    if (side == PC) to_device_ += static_cast<std::size_t>(got);
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (got < 0 && errno == EIO && !heard[side]) {
                    // A pty whose slave is not open yet.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (side == PC) let_device_read_all();
                close_both();
            }
        }
    }

    void let_device_read_all() {
        while (!stop_ && device_slave_ >= 0) {
            // A poll first: it moves what the master wrote into the slave's
            // input, where FIONREAD counts it.
            pollfd waiting{device_slave_, POLLIN, 0};
            poll(&waiting, 1, 0);
            int unread = 0;
            if ((waiting.revents & POLLIN) == 0 && ioctl(device_slave_, FIONREAD, &unread) == 0 && unread == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static bool pass(int fd, const std::uint8_t* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            ssize_t wrote = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL);
            if (wrote < 0 && errno == ENOTSOCK) wrote = ::write(fd, bytes + done, count - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
                continue;
            }
            if (wrote < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd room{fd, POLLOUT, 0};
            poll(&room, 1, 10);
        }
        return true;
    }

    void close_both() {
        for (int& fd : ends_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        cut_ = true;
    }

    std::array<int, 2> ends_;
    const int device_slave_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<std::size_t> to_device_{0};
    std::thread thread_;
};

}  // namespace talverin::testing
