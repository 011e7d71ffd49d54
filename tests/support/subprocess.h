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
};

// Runs `program` with `args`, feeding `input` on stdin (none: stdin is
// /dev/null), in `working_dir` when given.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string* input = nullptr, const std::string& working_dir = "");

inline std::string built_program(const std::string& name) {
    return std::string(TALVERIN_BUILD_DIR) + "/" + name;
}

}  // namespace talverin::testing
