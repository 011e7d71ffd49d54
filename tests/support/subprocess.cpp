/*
 * Starts a program with its standard streams redirected and gathers what it prints. The input is
 * written first and its pipe closed; then one poll loop collects stdout and stderr together, sends
 * the interrupt when its text shows up and kills a child that is past its deadline. The child is
 * reaped after that loop, and its wait status fills in how it ended.
 */
#include "support/subprocess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace talverin::testing {
namespace {

// Makes one read of at most 4096 bytes, so the poll loop gets back to its deadline and interrupt
// checks between chunks. End of file or a real error clears `open`; EINTR leaves it set, and the
// next pass tries again.
void drain_into(int fd, std::string& sink, bool& open) {
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
        sink.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        open = false;
    }
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
    const std::string* input = options.input;
    const std::string& working_dir = options.working_dir;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends at execv, while the dup2 copies on 0, 1 and 2
    // stay open. Without it the child would hold the write end of its own stdin and never see end
    // of file there.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (input != nullptr) {
            dup2(in_pipe[0], 0);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Whatever environment the test runs in, a child never reaches the
        // machine's own ports unless the test named a slot itself.
        for (const char* slot : {"TALVERIN_COM1", "TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4",
                                 "TALVERIN_LPT1", "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
            setenv(slot, "none", 0);
        }
        // An ignored signal stays ignored across exec, so the defaults are restored for the child.
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    // While the parent still held a write end, reading that pipe would never reach end of file and
    // the loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (input != nullptr) {
        // Small inputs fit the pipe; the child reads them at its own pace.
        const char* data = input->data();
        std::size_t left = input->size();
        while (left > 0) {
            const ssize_t put = ::write(in_pipe[1], data, left);
            if (put < 0) {
                if (errno == EINTR) continue;
                break;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    close(in_pipe[1]);

    ChildResult result;
    bool out_open = true, err_open = true, interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() > deadline && !result.timed_out) {
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        // POLLHUP can come without POLLIN once the writer is gone; the read it triggers returns 0
        // and marks the stream closed.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) drain_into(out_pipe[0], result.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) drain_into(err_pipe[0], result.err, err_open);
        // The search covers all output so far, so text split across two reads is still found.
        if (!interrupted && !options.interrupt_when.empty() &&
            result.out.find(options.interrupt_when) != std::string::npos) {
            interrupted = true;
            kill(pid, options.interrupt_signal);
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline has exited false, exit_code still -1 and signal 9.
    result.exited = WIFEXITED(status);
    if (result.exited) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace talverin::testing
