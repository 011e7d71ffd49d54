#pragma once
// A pseudo-terminal for one test: the test holds the master, the code
// under test opens the slave by its path.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talverin::testing {

class PtyPair {
public:
    // `unlocked` false leaves the slave locked, so opening it fails.
    explicit PtyPair(bool unlocked = true) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        if (unlocked) unlockpt(master_);
        slave_path_ = ptsname(master_);
    }
    ~PtyPair() { close_master(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master() const { return master_; }
    void close_master() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // Hands the master over: closing it is then the new owner's business.
    int release_master() {
        const int master = master_;
        master_ = -1;
        return master;
    }

    void send(const std::vector<std::uint8_t>& bytes) const {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    // What has reached the master within `wait_ms`.
    std::vector<std::uint8_t> received(int wait_ms = 200) const {
        std::vector<std::uint8_t> bytes;
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, wait_ms) > 0 && (ready.revents & POLLIN) != 0) {
            std::uint8_t chunk[256];
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
            wait_ms = 20;
        }
        return bytes;
    }
    // Sets the slave cooked at `speed`, as a tty a user left behind, but
    // without echo: an echoing tty would hand a card writer on the master
    // its own credits once the settings are back. Returns the settings as
    // the tty then holds them.
    termios make_cooked(speed_t speed) const {
        termios cooked = settings();
        cfsetospeed(&cooked, speed);
        cfsetispeed(&cooked, speed);
        cooked.c_lflag |= ICANON | ISIG;
        cooked.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        cooked.c_oflag |= OPOST | ONLCR;
        tcsetattr(master_, TCSANOW, &cooked);
        return settings();
    }
    // The slave's settings, as seen through the master.
    termios settings() const {
        termios current{};
        tcgetattr(master_, &current);
        return current;
    }

private:
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace talverin::testing
