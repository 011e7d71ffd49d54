/*
 * Hands the word to the Linux root's tree, which does the conversion.
 */
#include "platform/hosted/hosted_dos_paths.h"

#include "platform/host_dos_tree.h"

namespace talverin {

std::optional<std::string> dos_form_of_host_path(const std::string& word) {
    return HostDosTree::linux_root().dos_form_of_host_path(word);
}

}  // namespace talverin
