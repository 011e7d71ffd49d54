#include "platform/hosted/hosted_dos_paths.h"

#include "platform/host_dos_tree.h"

namespace talverin {

std::optional<std::string> dos_form_of_host_path(const std::string& word) {
    return HostDosTree::linux_root().dos_form_of_host_path(word);
}

std::optional<std::string> host_path_of_dos_path(const std::string& dos_path) {
    return HostDosTree::linux_root().host_path_of_dos_path(dos_path);
}

}  // namespace talverin
