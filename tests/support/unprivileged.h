#pragma once
// Runs a piece of a test without root's power over permissions: in a
// child that, when the test runs as root, becomes nobody first. What the
// piece returns comes back through a pipe.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "support/spawned_child.h"

namespace talverin::testing {

// None when the child could not become nobody or did not finish.
inline std::optional<std::string> unprivileged(const std::function<std::string()>& body) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        close(pipe_ends[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NOBODY.second) != 0 || setuid(NOBODY.first) != 0)) {
            _exit(77);
        }
        const std::string out = body();
        const bool sent = write(pipe_ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(sent ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string out;
    char chunk[512];
    for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace talverin::testing
