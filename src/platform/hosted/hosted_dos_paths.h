#pragma once
// Paths between the Linux view and the hosted DOS view (Z: = "/", the
// current directory the host working directory), for the command tail and
// the file services.

#include <optional>
#include <string>

namespace talverin {

// "Z:\HOME\USER\MYDIR~1\A.TXT" for an existing host file or directory given
// by an absolute or relative host path; none when nothing is there.
std::optional<std::string> dos_form_of_host_path(const std::string& word);

// The host path of the existing file or directory a DOS path names.
std::optional<std::string> host_path_of_dos_path(const std::string& dos_path);

}  // namespace talverin
