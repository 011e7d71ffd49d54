#pragma once
// A built program started as a child that a test steers while it runs:
// signals at chosen moments, its CPU time read on the way. Its stdout and
// stderr go to files, so a child never waits on a test that is busy.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/subprocess.h"

namespace talverin::testing {

struct SpawnOptions {
    // Set in the child; every port slot not named here is "none".
    std::vector<std::pair<std::string, std::string>> env;
    std::string working_dir;
    // Run as this user and group, without supplementary groups, as a user
    // without root's power over permissions would; tests run as root.
    std::optional<std::pair<uid_t, gid_t>> as_user;
    // Where stdout and stderr go instead of files the result is read from
    // (a pty's slave, say); what goes there is not in the result.
    std::string stdout_path;
    std::string stderr_path;
    // Where stdin comes from instead of /dev/null (a pty's slave, say).
    std::string stdin_path;
    // The child leads a session of its own with stdin as its controlling
    // terminal, in the terminal's foreground: a Ctrl-C typed on the pty's
    // master reaches it as SIGINT, as at a shell.
    bool controlling_terminal = false;
    // The child's limit on the size of a core dump, where the test's own
    // hard limit allows it; the test's own limit when not set.
    std::optional<rlim_t> core_limit;
};

inline constexpr std::pair<uid_t, gid_t> NOBODY{65534, 65534};

class SpawnedChild {
public:
    SpawnedChild(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options);
    // A child still running is killed.
    ~SpawnedChild();
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    pid_t pid() const { return pid_; }
    void send(int signal_number) const;
    bool running();
    // User plus system time the child has used so far.
    std::chrono::microseconds cpu_time() const;
    // What stdout and stderr hold so far.
    std::string out_so_far() const;
    std::string err_so_far() const;
    // Waits for the end; a child still running after `longest` is killed
    // and the result says it timed out.
    ChildResult wait(std::chrono::milliseconds longest = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_path_;
    std::string err_path_;
};

// True once `child`'s stderr holds `text`; false if it ended or `longest`
// passed first.
bool wait_for_err(SpawnedChild& child, const std::string& text, std::chrono::seconds longest);

}  // namespace talverin::testing
