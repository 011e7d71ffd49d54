// talverin-device under a flood: a PC on its socket opens the link and then
// writes noise without waiting for a single ACK. Prints, per kind of noise,
// the device's peak memory above that of a run without noise, and the bytes
// of stderr and of its report, each per byte of noise, as rows of
// bench/run's table: a device that keeps bounded lists shows about zero
// for all three.
//
//   device_flood [NOISE-BYTES]     (default 2,500,000)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The opening goes ENQ from the PC, ESC from the device, ACK from the PC; only then does the noise
// start.
constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t ESC = 0x1B;

// What one run of the device cost. The sizes are -1 if the file does not exist, and the exit code
// is -1 if a signal ended the device.
struct Flood {
    long peak_kib = 0;
    long long stderr_bytes = 0;
    long long report_bytes = 0;
    int exit_code = -1;
};

long long file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Tries to connect every 5 ms for up to 20 s, with a new socket for each attempt, because the
// device needs time to start and bind its path.
int connect_when_listening(const std::string& path, pid_t device) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // A device that has already exited, for instance with 127 after a failed exec, ends the
        // wait at once instead of using up the 20 s.
        if (waitpid(device, nullptr, WNOHANG) == device) break;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address supplies the terminator, so the path must be shorter than sun_path.
        // The one used here, under the temporary directory, has 36 characters.
        std::memcpy(address.sun_path, path.data(), path.size());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("talverin-device never listened on " + path);
}

// Reads until `wanted` arrives; everything else the device says is dropped.
void read_until(int fd, std::uint8_t wanted) {
    // Reads a single byte at a time, so nothing that follows the wanted byte is consumed.
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1 && byte == wanted) return;
        if (got == 0 || (got < 0 && errno != EINTR)) throw std::runtime_error("the device went before the link opened");
    }
}

// Runs one device from start to exit: starts it, opens the link, sends noise_bytes of noise,
// closes the sending side and collects the figures. With noise_bytes 0 only the opening takes
// place, which gives the run to compare with.
Flood flood(const std::string& device_program, const std::string& work, std::size_t noise_bytes, bool zeros) {
    const std::string socket_path = work + "/device.sock";
    const std::string report_path = work + "/report.json";
    const std::string err_path = work + "/stderr";
    // The runs share one work directory, and a socket file left by the previous run would make the
    // next bind fail.
    unlink(socket_path.c_str());

    const pid_t device = fork();
    if (device < 0) throw std::runtime_error("fork failed");
    if (device == 0) {
        // O_TRUNC starts each run's stderr at zero bytes, so its size belongs to that run alone.
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err, 2);
        const std::string listen = "unix:" + socket_path;
        execl(device_program.c_str(), device_program.c_str(), "--listen", listen.c_str(), "--report",
              report_path.c_str(), static_cast<char*>(nullptr));
        // _exit leaves the stdio buffers copied by fork unflushed; exit could print rows of the
        // table a second time.
        _exit(127);
    }

    const int line = connect_when_listening(socket_path, device);
    const std::uint8_t enq = ENQ, ack = ACK;
    if (write(line, &enq, 1) != 1) throw std::runtime_error("cannot send ENQ");
    read_until(line, ESC);
    if (write(line, &ack, 1) != 1) throw std::runtime_error("cannot send ACK");
    // The device's ACKs are drained on the side, so that its writes never
    // hold up its reads.
    std::thread drain([line] {
        std::uint8_t sink[4096];
        for (;;) {
            const ssize_t got = read(line, sink, sizeof sink);
            if (got == 0 || (got < 0 && errno != EINTR)) return;
        }
    });

    std::vector<std::uint8_t> chunk(64 * 1024);
    // The fixed start value gives the same noise in each run, so figures can be compared.
    std::uint32_t state = 0x12345678;
    std::size_t sent = 0;
    while (sent < noise_bytes) {
        const std::size_t size = std::min(chunk.size(), noise_bytes - sent);
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods; the lowest eight do so within 256 steps.
            chunk[i] = zeros ? 0 : static_cast<std::uint8_t>(state >> 24);
        }
        std::size_t done = 0;
        while (done < size) {
            // A write may take only part of the chunk, so the rest is offered again from where it
            // stopped.
            const ssize_t wrote = write(line, chunk.data() + done, size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) throw std::runtime_error("the device stopped taking the noise");
            done += static_cast<std::size_t>(wrote);
        }
        sent += size;
    }
    // Only the sending side closes: the device sees the end of input, while its last ACKs can
    // still be drained.
    shutdown(line, SHUT_WR);

    Flood result;
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far, and the runs could not be told apart.
    while (wait4(device, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Wakes the drain thread if it still sits in read. It is joined before the close, so the
    // descriptor is not closed while the thread uses it.
    shutdown(line, SHUT_RDWR);
    drain.join();
    close(line);
    // Linux gives ru_maxrss in KiB.
    result.peak_kib = usage.ru_maxrss;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.stderr_bytes = file_size(err_path);
    result.report_bytes = file_size(report_path);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a device that has gone fails with an error that can be
    // reported, instead of killing this program.
    signal(SIGPIPE, SIG_IGN);
    const std::size_t noise_bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'500'000;
    char work_template[] = "/tmp/device-flood.XXXXXX";
    const char* made = mkdtemp(work_template);
    if (made == nullptr) return 1;
    const std::string work = made;
    const std::string device = std::string(TALVERIN_BUILD_DIR) + "/talverin-device";
    try {
        // This run supplies the memory baseline that both kinds of noise are compared with.
        const Flood quiet = flood(device, work, 0, false);
        for (const bool zeros : {false, true}) {
            const Flood noisy = flood(device, work, noise_bytes, zeros);
            const double noise = static_cast<double>(noise_bytes);
            const char* kind = zeros ? "zero bytes" : "random bytes";
            // The growth is turned from KiB into bytes before the division: 1,024 KiB more over
            // 2,500,000 bytes of noise gives 0.419.
            std::printf("talverin-device, %zu %s after the link opened, peak memory | %.1f MiB | no noise %.1f MiB | "
                        "%.3f bytes per noise byte (exit %d)\n",
                        noise_bytes, kind, static_cast<double>(noisy.peak_kib) / 1024.0, static_cast<double>(quiet.peak_kib) / 1024.0,
                        static_cast<double>(noisy.peak_kib - quiet.peak_kib) * 1024.0 / noise, noisy.exit_code);
            // Unlike the memory row, this one and the next divide the whole size by the noise,
            // without subtracting the quiet run.
            std::printf("talverin-device, %zu %s, stderr | %lld bytes | no noise %lld bytes | %.3f per noise byte\n",
                        noise_bytes, kind, noisy.stderr_bytes, quiet.stderr_bytes,
                        static_cast<double>(noisy.stderr_bytes) / noise);
            std::printf("talverin-device, %zu %s, report | %lld bytes | no noise %lld bytes | %.3f per noise byte\n",
                        noise_bytes, kind, noisy.report_bytes, quiet.report_bytes,
                        static_cast<double>(noisy.report_bytes) / noise);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "device_flood: %s\n", failure.what());
        return 1;
    }
    // rmdir removes only an empty directory, so the files that the runs left must go first.
    for (const char* name : {"device.sock", "report.json", "stderr"}) unlink((work + "/" + name).c_str());
    rmdir(work.c_str());
    return 0;
}
