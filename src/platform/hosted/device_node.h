#pragma once
// Opening a port's device node: character devices only, opened without
// blocking, without becoming the controlling terminal, and closed on exec.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace talverin {

enum class NodeFailure : unsigned char {
    NONE,
    MISSING,      // no such node
    NO_HARDWARE,  // a node with no device behind it
    REFUSED,      // a node we will not or cannot use: worth telling the user
};

struct OpenedNode {
    int fd = -1;
    dev_t device = 0;
    NodeFailure failure = NodeFailure::NONE;
    std::string reason;
    std::string hint;  // what the user can do about the failure, if known
    struct stat status {};  // the node opened
};

// `refuse` may turn a character device away, by what stat says of its
// node, before it is opened; it returns the reason.
OpenedNode open_character_device(const std::string& path,
                                 const std::function<std::optional<std::string>(const struct stat&)>& refuse);

}  // namespace talverin
