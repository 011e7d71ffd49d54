#pragma once
// Whether some process listens on the unix socket whose file is at hand,
// asked of the kernel (sock_diag), so that nobody listening is disturbed
// by a connection. Sockets of this network namespace only.

#include <optional>
#include <sys/stat.h>

namespace talverin {

// None when the kernel cannot say (no unix_diag).
std::optional<bool> someone_listens_on(const struct stat& socket_file);

}  // namespace talverin
