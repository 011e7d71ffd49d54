#pragma once
// The hosted DOS view (Z: = "/", the current directory the host working
// directory) of a path on the command line.

#include <optional>
#include <string>

namespace talverin {

// "Z:\HOME\USER\MYDIR~1\A.TXT" for an existing host file or directory given
// by an absolute or relative host path; none when nothing is there.
std::optional<std::string> dos_form_of_host_path(const std::string& word);

}  // namespace talverin
