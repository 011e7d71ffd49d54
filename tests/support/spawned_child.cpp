#include "support/spawned_child.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talverin::testing {
namespace {

// mkstemp writes the chosen name into the pattern and creates the file, so the constructor can
// reopen it by name without O_CREAT.
std::string scratch_file(const char* role) {
    std::string pattern = std::string("/tmp/tv-") + role + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

SpawnedChild::SpawnedChild(const std::string& program, const std::vector<std::string>& args,
                           const SpawnOptions& options)
    : out_path_(scratch_file("out")), err_path_(scratch_file("err")) {
    // Everything the child needs is made before fork: the test process may
    // have threads, and the child only calls what is safe after fork.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (const char* slot : {"TALVERIN_COM1", "TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1",
                             "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        settings.push_back(std::string(slot) + "=none");
    }
    for (const auto& [name, value] : options.env) settings.push_back(name + "=" + value);
    const int in_fd = options.stdin_path.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                                   : open(options.stdin_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const auto open_output = [](const std::string& chosen, const std::string& own) {
        return chosen.empty() ? open(own.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                              : open(chosen.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    };
    const int out_fd = open_output(options.stdout_path, out_path_);
    // One path for both: one open file, as a shell's 2>&1 gives.
    const bool shared = !options.stdout_path.empty() && options.stdout_path == options.stderr_path;
    const int err_fd = shared ? fcntl(out_fd, F_DUPFD_CLOEXEC, 0) : open_output(options.stderr_path, err_path_);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot open the child's files");

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (options.controlling_terminal && (setsid() < 0 || ioctl(in_fd, TIOCSCTTY, 0) != 0)) _exit(124);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // Later settings of a name win, so the test's own come last.
        for (std::string& setting : settings) putenv(setting.data());
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int each : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(each, SIG_DFL);
        if (options.core_limit) {
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max == RLIM_INFINITY || *options.core_limit < core.rlim_max ? *options.core_limit
                                                                                                  : core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
        }
        if (options.as_user && (setgroups(0, nullptr) != 0 || setgid(options.as_user->second) != 0 ||
                                setuid(options.as_user->first) != 0)) {
            _exit(125);
        }
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in_fd);
    close(out_fd);
    close(err_fd);
}

SpawnedChild::~SpawnedChild() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void SpawnedChild::send(int signal_number) const {
    kill(pid_, signal_number);
}

// WNOHANG gives 0 while the child runs; the call that finds it ended also reaps it, and status_
// keeps the result for wait().
bool SpawnedChild::running() {
    if (reaped_) return false;
    const pid_t ended = waitpid(pid_, &status_, WNOHANG);
    if (ended == pid_) reaped_ = true;
    return !reaped_;
}

std::chrono::microseconds SpawnedChild::cpu_time() const {
    // Fields 14 and 15 of /proc/PID/stat, after the parenthesised name.
    const std::string stat = contents("/proc/" + std::to_string(pid_) + "/stat");
    // The name may itself hold blanks or parentheses, so the last one is sought; two characters
    // on, the text begins at field 3.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::chrono::microseconds{0};
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) stime = std::stoll(field);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second, 12 user and 3 system ticks give 150,000 microseconds.
    return std::chrono::microseconds{(utime + stime) * 1'000'000 / ticks};
}

std::string SpawnedChild::out_so_far() const {
    return contents(out_path_);
}

std::string SpawnedChild::err_so_far() const {
    return contents(err_path_);
}

ChildResult SpawnedChild::wait(std::chrono::milliseconds longest) {
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.exited = WIFEXITED(status_);
    if (result.exited) result.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
        result.core_dumped = WCOREDUMP(status_);
    }
    result.out = contents(out_path_);
    result.err = contents(err_path_);
    return result;
}

bool wait_for_err(SpawnedChild& child, const std::string& text, std::chrono::seconds longest) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (child.err_so_far().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !child.running()) {
            // Looks once more, because the child may have written the text and ended after the
            // loop's last read.
            return child.err_so_far().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace talverin::testing
