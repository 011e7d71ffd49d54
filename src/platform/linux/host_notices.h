#pragma once
// Notices on a host, as lines on a stream (stderr): each names the host
// path and the reason in words, where the host side of the failure is
// known, else the DOS path and what the DOS error number means. A host
// path is shown escaped (text/shown_bytes.h), so no name in the tree
// can write to the terminal or forge a line; a DOS path is made of 8.3
// names and the command line's words, and shown as it is. The hosted
// platform and the virtual PC's drives both use it.

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform/linux/host_detail.h"
#include "platform/notices.h"

namespace talverin {

class HostNotices final : public Notices {
public:
    using DetailSource = std::function<OptionalHostDetail()>;
    // The host path of a file a DOS path names, as the run listed it.
    using HostPathOf = std::function<std::optional<std::string>(const char* dos_path)>;

    // `out` null: the lines are kept only in lines().
    HostNotices(std::ostream* out, DetailSource listing_failure, DetailSource file_failure, HostPathOf host_path_of)
        : out_(out), listing_failure_(std::move(listing_failure)), file_failure_(std::move(file_failure)),
          host_path_of_(std::move(host_path_of)) {}

    // A DOS path as its 8.3 names (HostDosTree::dos_names_of), for the
    // hint of a path with blanks; none: the hint gives no example.
    using DosNamesOf = std::function<std::optional<std::string>(const char* dos_path)>;

    void set_output(std::ostream* out) { out_ = out; }
    void set_dos_names_of(DosNamesOf dos_names_of) { dos_names_of_ = std::move(dos_names_of); }
    // The program whose notices they are: each line begins with it.
    void set_name(std::string name) { name_ = std::move(name); }

    void directory_unreadable(const char* dos_path, DosError code) override;
    void path_too_long(const char* dos_path) override;
    void file_failed(const char* dos_path, DosError code) override;
    // The file by the host path of its whole DOS path, and the hint.
    void file_path_cut(const char* dos_path, const char* kept, DosError code) override;
    void image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) override;
    // With the time the serial link takes for it at its bound.
    void image_beyond_largest_card(std::uint64_t image_bytes, std::uint64_t largest_card_bytes) override;
    void too_many_entries(const char* dos_path, std::uint32_t entries, std::uint32_t most_entries) override;

    // An entry the DOS view leaves out: a FIFO, socket, device or dangling
    // link. Named once per path however often it is listed.
    void skipped(const std::string& host_path);
    // A link the DOS view leaves out because it leads to `leads_to`, a
    // directory that holds it: named once, with where it leads.
    void skipped_loop(const std::string& host_path, const std::string& leads_to);

    // Every line so far, each with its line end.
    const std::string& lines() const { return lines_; }

private:
    void say(const std::string& text);

    std::ostream* out_;
    std::string name_ = "talverin";
    DetailSource listing_failure_;
    DetailSource file_failure_;
    HostPathOf host_path_of_;
    DosNamesOf dos_names_of_;
    std::set<std::string> skipped_;
    std::string lines_;
};

// What a DOS error number of the file and listing services means.
const char* dos_error_words(DosError code);

}  // namespace talverin
