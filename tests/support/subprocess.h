#pragma once
// Runs one of the built programs as a child process, its console piped.

#include <string>
#include <vector>

namespace talverin::testing {

struct ChildResult {
    std::string out;
    std::string err;
    bool exited = false;  // false: ended by a signal
    int exit_code = -1;
    int signal = 0;
    bool core_dumped = false;  // with the signal that ended it
    bool timed_out = false;
};

struct ChildOptions {
    const std::string* input = nullptr;  // none: stdin is /dev/null
    std::string working_dir;
    // Sends interrupt_signal once stdout holds this text, as a user at the
    // keyboard (or a service manager) would.
    std::string interrupt_when;
    int interrupt_signal = 2;  // SIGINT
    // A child still running then is killed, so no test can hang.
    int timeout_seconds = 30;
};

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options);

// Runs `program` with `args`, feeding `input` on stdin (none: stdin is
// /dev/null), in `working_dir` when given.
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::string* input = nullptr, const std::string& working_dir = "") {
    ChildOptions options;
    options.input = input;
    options.working_dir = working_dir;
    return run_child(program, args, options);
}

inline std::string built_program(const std::string& name) {
    return std::string(TALVERIN_BUILD_DIR) + "/" + name;
}

}  // namespace talverin::testing
