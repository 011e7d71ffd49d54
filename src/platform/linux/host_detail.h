#pragma once
// What the host said when a listing or a file operation failed.

#include <optional>
#include <string>

namespace talverin {

struct HostDetail {
    std::string host_path;
    int host_errno = 0;  // 0: the host reported nothing amiss
};

using OptionalHostDetail = std::optional<HostDetail>;

}  // namespace talverin
