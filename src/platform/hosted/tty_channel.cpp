#include "platform/hosted/tty_channel.h"
#include "platform/hosted/idle_reads.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace talverin {
namespace {

int set_settings(int fd, const termios& settings) {
    // Drained first, so bytes written at one speed leave at that speed.
    int result;
    do {
        result = tcsetattr(fd, TCSADRAIN, &settings);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

termios raw_line(const termios& settings) {
    termios raw = settings;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    raw.c_cflag |= CLOCAL | CREAD;
    // Only a blocking read waits; without O_NONBLOCK's EAGAIN a VTIME of 0
    // would make it return nothing at once.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    return raw;
}

std::unique_ptr<TtyChannel> TtyChannel::attach(int fd, std::string& refusal) {
    termios original{};
    if (tcgetattr(fd, &original) != 0) {
        refusal = "not a terminal";
        close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        refusal = std::string("cannot be had exclusively: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    // From here the destructor puts everything back.
    std::unique_ptr<TtyChannel> channel(new TtyChannel(fd, original));
    if (set_settings(fd, raw_line(original)) != 0) {
        refusal = std::string("cannot set raw mode: ") + std::strerror(errno);
        return nullptr;
    }
    channel->set_low_latency();
    return channel;
}

TtyChannel::~TtyChannel() {
    if (original_serial_) ioctl(fd_, TIOCSSERIAL, &*original_serial_);
    set_settings(fd_, original_);
    // After the drain above, since putting the FIFO trigger back clears the
    // UART's FIFOs; while the tty is still held, so whoever opens it next
    // finds it as it was.
    line_delays_.reset();
    ioctl(fd_, TIOCNXCL);
    put_back_.release();
    close(fd_);
}

void TtyChannel::set_low_latency() {
    // USB adapters batch input for milliseconds, which would cap a link
    // that waits for one answer per byte. Drivers without the flag refuse.
    serial_struct serial{};
    if (ioctl(fd_, TIOCGSERIAL, &serial) != 0) return;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
    const serial_struct found = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd_, TIOCSSERIAL, &serial) != 0) return;
    original_serial_ = found;
    put_back_.add_serial_flags(found);
}

InputRead TtyChannel::read_input(std::uint8_t* dest, std::size_t max_bytes) {
    if (max_bytes == 0) return {InputResult::NOTHING, 0};
    if (blocking_) {
        // A blocking read would wait: it is made only for what is there. A
        // hung-up tty answers no question but reads as ended.
        int queued = 0;
        if (ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0) return {InputResult::NOTHING, 0};
    }
    return read_ready(dest, max_bytes);
}

InputRead TtyChannel::read_ready(std::uint8_t* dest, std::size_t max_bytes) {
    for (;;) {
        const ssize_t got = ::read(fd_, dest, max_bytes);
        if (got > 0) return {InputResult::GOT_BYTES, static_cast<std::size_t>(got)};
        if (got < 0 && errno == EINTR && !blocking_) continue;
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return {InputResult::NOTHING, 0};
        // End of file on a tty, or an error: it has been hung up.
        hung_up_ = true;
        return {InputResult::LOST, 0};
    }
}

InputRead TtyChannel::read_waiting(std::uint8_t* dest, std::size_t max_bytes) {
    const ssize_t got = ::read(fd_, dest, max_bytes);
    if (got > 0) return {InputResult::GOT_BYTES, static_cast<std::size_t>(got)};
    // A signal, the break key's say: the caller looks at its flag.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return {InputResult::NOTHING, 0};
    // Nothing came within the bound, unless the tty has been hung up: that
    // reads as ended at once, and answers no question.
    int queued = 0;
    if (got == 0 && ioctl(fd_, FIONREAD, &queued) == 0) return {InputResult::NOTHING, 0};
    hung_up_ = true;
    return {InputResult::LOST, 0};
}

InputRead TtyChannel::wait_then_read(std::uint8_t* dest, std::size_t max_bytes, std::chrono::microseconds longest) {
    if (max_bytes == 0 || hung_up_ || longest < WAITING_READ_BOUND) {
        if (!poll_for_input(longest) || max_bytes == 0) return {InputResult::NOTHING, 0};
        return read_ready(dest, max_bytes);
    }
    if (!blocking_) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            if (!poll_for_input(longest)) return {InputResult::NOTHING, 0};
            return read_ready(dest, max_bytes);
        }
        blocking_ = true;
    }
    return read_waiting(dest, max_bytes);
}

bool TtyChannel::write_byte(std::uint8_t byte) {
    for (;;) {
        if (::write(fd_, &byte, 1) == 1) return true;
        // A blocking write waited for room and a signal (the break key)
        // ended the wait: the run ends anyway.
        if (errno == EINTR && blocking_) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            hung_up_ = true;
            return false;
        }
        // The tty's buffer is full: wait for room, but give way to a signal
        // (the break key), after which the run ends anyway.
        pollfd room{fd_, POLLOUT, 0};
        if (poll(&room, 1, 10) < 0) return true;
    }
}

bool TtyChannel::output_drained() {
    int queued = 0;
    // A tty that cannot say has nothing we could wait for.
    return ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0;
}

void TtyChannel::wait_for_input(std::chrono::microseconds longest) {
    poll_for_input(longest);
}

bool TtyChannel::poll_for_input(std::chrono::microseconds longest) {
    // A hung-up tty polls as ready for ever, so it is not polled at all;
    // a read finds the end.
    if (hung_up_) {
        rest_for(HUNG_UP_REST);
        return true;
    }
    pollfd input{fd_, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(longest.count() / 1'000'000),
                           static_cast<long>(longest.count() % 1'000'000) * 1000};
    const int ready = ppoll(&input, 1, &timeout, nullptr);
    if (ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // Whatever is still buffered is read first; the next read finds
        // the end and the rest begins then.
        if ((input.revents & POLLIN) == 0) hung_up_ = true;
    }
    return ready > 0;
}

void TtyChannel::rest(std::chrono::microseconds span) {
    rest_for(span);
}

std::optional<int> TtyChannel::modem_lines() {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return std::nullopt;
    return lines;
}

void TtyChannel::change_modem_lines(int raise, int drop) {
    // Ports reached by the link layer report no errors; a tty without
    // modem lines refuses these, and nothing changes.
    if (raise != 0) ioctl(fd_, TIOCMBIS, &raise);
    if (drop != 0) ioctl(fd_, TIOCMBIC, &drop);
}

termios TtyChannel::line_settings() {
    termios settings{};
    tcgetattr(fd_, &settings);
    return settings;
}

void TtyChannel::apply_line_settings(const termios& settings) {
    // The bound of a waiting read is the channel's own.
    termios applied = settings;
    applied.c_cc[VMIN] = 0;
    applied.c_cc[VTIME] = 1;
    set_settings(fd_, applied);
}

}  // namespace talverin
