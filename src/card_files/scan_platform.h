#pragma once
// The program's platform when cardimg runs the program's own scan of a host
// tree: the tree is the root of drive C:, mapped as talverin-sim --drive
// C=DIR maps it, and seen through the same DOS view (aliases, attributes,
// stamps, what is left out). There is no link: no port answers, Ctrl-Break
// is never pressed, nothing is sent. What the program would print and its
// notices become lines on a Linux stream, behind cardimg's name.

#include <optional>
#include <ostream>
#include <string>

#include "card_files/console_lines.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/bios_port_table.h"
#include "platform/linux/host_files.h"
#include "platform/linux/host_notices.h"
#include "platform/linux/host_process.h"
#include "platform/linux/host_tree_listing.h"
#include "platform/platform.h"

namespace talverin::cardimg {

// The drive the tree is the root of.
inline constexpr char TREE_DRIVE = 'C';

class ScanPlatform {
public:
    // `dir` as the user named it; `messages` is stderr.
    ScanPlatform(const std::string& dir, std::ostream& messages);
    ScanPlatform(const ScanPlatform&) = delete;
    ScanPlatform& operator=(const ScanPlatform&) = delete;

    Platform platform();
    ConsoleLines& console() { return console_; }
    std::ostream& messages() { return messages_; }

    // The host path of an entry named by its card path ("\SUB\A.TXT"):
    // the host file or directory the DOS view gives that name.
    std::optional<std::string> host_path_of(const std::string& card_path) const;
    // The host path the scan listed under that name, looking at nothing on
    // disk: the file may have gone or changed since.
    std::optional<std::string> listed_host_path_of(const std::string& card_path) const;
    // A host path below the tree as the user would write it: the tree as
    // named, then the rest of the path.
    std::string shown_path(const std::string& host_path) const;

private:
    class NoBreak final : public CtrlBreak {
    public:
        bool checking() override { return false; }
        void set_checking(bool) override {}
        BreakVector handler() override { return {}; }
        void set_handler(BreakVector) override {}
    };
    class NoPorts final : public PortIo {
    public:
        std::uint8_t port_in(std::uint16_t) override { return 0xFF; }
        void port_out(std::uint16_t, std::uint8_t) override {}
    };
    // Quiets the hint that tells talverin's user to run it nearer the
    // tree: the tree is the root here, and its paths as short as they get.
    class ScanNotices final : public Notices {
    public:
        ScanNotices(HostNotices& host, ConsoleLines& console, std::ostream& out)
            : host_(host), console_(console), out_(out) {}
        void directory_unreadable(const char* dos_path, DosError code) override;
        void path_too_long(const char* dos_path) override;
        void file_failed(const char* dos_path, DosError code) override;
        void file_path_cut(const char* dos_path, const char* kept, DosError code) override;
        void image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) override;
        // cardimg build refuses such a tree itself, in its own words.
        void image_beyond_largest_card(std::uint64_t, std::uint64_t) override {}
        void too_many_entries(const char* dos_path, std::uint32_t entries, std::uint32_t most_entries) override;

    private:
        HostNotices& host_;
        ConsoleLines& console_;
        std::ostream& out_;
    };

    std::string shown_dir_;
    std::string root_;
    std::ostream& messages_;
    HostDosTree tree_;
    HostProcess process_{CommandTail{}};
    ConsoleLines console_{messages_};
    HostNotices host_notices_;
    ScanNotices notices_{host_notices_, console_, messages_};
    HostTreeListing listing_{tree_, &host_notices_};
    HostFiles files_;
    NoBreak ctrl_break_;
    BiosPortTable port_table_;
    NoPorts port_io_;
    NoProgress progress_;
};

}  // namespace talverin::cardimg
