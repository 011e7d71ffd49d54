// cardimg: lists, checks and extracts a card image file as talverin-sim
// --card writes it, builds one from a host tree without the link, and
// compares one with its tree.

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "card_files/build_command.h"
#include "card_files/card_check.h"
#include "card_files/card_extract.h"
#include "card_files/card_reader.h"
#include "card_files/card_report.h"
#include "card_files/diff_command.h"
#include "card_files/image_file.h"
#include "card_files/image_reader.h"
#include "card_files/scan_platform.h"
#include "text/shown_bytes.h"
#include "text/help_formatter.h"
#include "text/json_bytes.h"
#include "text/option_checks.h"
#include "text/usage_error.h"
#include "text/version.h"

namespace {

using namespace talverin::cardimg;

constexpr int EXIT_USAGE = 2;
// diff: no comparison could be made. Trouble must never read as "differs".
constexpr int EXIT_DIFF_TROUBLE = 2;

const char* const RESERVED_HELP =
    "Reserved area: the 16 or 0 bytes in front of the header follow from card parameters that a received "
    "image does not hold (its header carries only data_start and image_end). By default the size is found "
    "from where the table lies: the one (16 or 0) for which the header's data_start equals the end of the "
    "table read 32 bytes behind that header; if neither or both fit, 16 unless a header at 0 has a nonzero "
    "data_start. --reserved 16 or --reserved 0 sets it instead.";

const char* const IMAGE_HELP = "card image: a regular file or a pipe; - is standard input";

const char* const EXIT_HELP =
    "Exit status: 0 done (check: the image is sound; diff: the card holds the tree exactly); 1 faults found, the "
    "image or the target could not be read or written, extract or build refused, diff found differences; 2 bad "
    "usage (diff: no comparison could be made).";

std::optional<std::uint32_t> reserved_size(const std::string& reserved) {
    if (reserved.empty()) return std::nullopt;
    return reserved == "16" ? 16u : 0u;
}

// List and check need the table and the file's length, never the file data.
std::optional<CardModel> load_table(const std::string& path, const std::string& reserved) {
    std::string error;
    const auto head = read_image_head(path, error);
    if (!head) {
        std::cerr << "cardimg: " << error << "\n";
        return std::nullopt;
    }
    return read_card(*head, reserved_size(reserved));
}

int run_list(const std::string& path, const std::string& reserved, bool json, const std::string& source) {
    const auto model = load_table(path, reserved);
    if (!model) return 1;
    // The name map: each entry's host name, through the tree's DOS view.
    std::optional<ScanPlatform> tree;
    HostNameOf host_name_of;
    if (!source.empty()) {
        tree.emplace(source, std::cerr);
        host_name_of = [&tree](const std::string& card_path) -> std::optional<std::string> {
            const auto host = tree->host_path_of(card_path);
            if (!host) return std::nullopt;
            return host->substr(host->rfind('/') + 1);
        };
    }
    if (json) {
        std::cout << talverin::json_text(list_json(*model, host_name_of)) << "\n";
    } else {
        std::cout << list_text(*model, host_name_of);
    }
    for (const Fault& fault : model->read_faults) std::cerr << "cardimg: " << fault_line(fault) << "\n";
    return model->read_faults.empty() ? 0 : 1;
}

int run_check(const std::string& path, const std::string& reserved, bool json) {
    const auto model = load_table(path, reserved);
    if (!model) return 1;
    const Faults faults = check_card(*model);
    if (json) {
        std::cout << talverin::json_text(check_json(*model, faults)) << "\n";
    } else {
        std::cout << faults_text(faults);
    }
    return faults.empty() ? 0 : 1;
}

void report_unsound(const std::string& path, const Faults& faults) {
    std::cerr << "cardimg: " << image_name(path) << " is not sound; nothing extracted\n" << faults_text(faults);
}

int run_extract(const std::string& path, const std::string& reserved, const std::string& dir, bool force) {
    std::string error;
    const auto image = ImageReader::open(path, error);
    if (!image) {
        std::cerr << "cardimg: " << error << "\n";
        return 1;
    }
    // The files' data are written out of the bytes that were checked. A
    // pipe's length is known once it has been read: until then it is taken
    // as the one a sound image has, the end its header gives.
    const bool length_known = image->known_size().has_value();
    ImageHead head{image->head(), image->known_size().value_or(image->head().size())};
    CardModel model = read_card(head, reserved_size(reserved));
    if (!length_known && model.header_read) {
        head.file_size = std::max<std::size_t>(model.image_end, head.bytes.size());
        model = read_card(head, reserved_size(reserved));
    }
    // The rest of a pipe, for its length; false when it cannot be read
    // (said), which comes before anything said of what it holds.
    const auto read_to_its_end = [&] {
        std::string why;
        if (!image->finish(why)) {
            std::cerr << "cardimg: " << why << "\n";
            return false;
        }
        head.file_size = image->size();
        return true;
    };
    Faults faults = check_card(model);
    if (!faults.empty()) {
        if (!length_known) {
            if (!read_to_its_end()) return 1;
            faults = check_card(read_card(head, reserved_size(reserved)));
        }
        report_unsound(path, faults);
        return 1;
    }
    const ExtractOutcome outcome = extract_card(*image, model, dir, ExtractOptions{force});
    // Whatever stopped the run, a pipe that ends elsewhere than its table
    // has it is an image that is not sound.
    if (!outcome.ok && !length_known) {
        if (!image->known_size() && !read_to_its_end()) return 1;
        head.file_size = image->size();
        if (head.file_size != model.file_size) {
            report_unsound(path, check_card(read_card(head, reserved_size(reserved))));
            return 1;
        }
    }
    for (const std::string& note : outcome.notes) std::cerr << "cardimg: " << note << "\n";
    for (const std::string& line : outcome.errors) std::cerr << "cardimg: " << line << "\n";
    if (!outcome.ok) return 1;
    std::cout << outcome.files << (outcome.files == 1 ? " file, " : " files, ") << outcome.directories
              << (outcome.directories == 1 ? " directory" : " directories") << " written to "
              << talverin::shown_bytes(dir) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists, checks and extracts a card image file (as talverin-sim --card writes it), builds one "
                 "from a host tree without the link, and compares one with its tree.",
                 "cardimg"};
    // Before the commands are added: they take its formatter.
    talverin::use_wrapped_help(app);
    // Each command takes this footer as it is added; build, which has no
    // --reserved, gets its own below.
    const std::string reserved_footer = std::string(RESERVED_HELP) + "\n\n" + EXIT_HELP;
    app.footer(reserved_footer);
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("cardimg ") + talverin::PROGRAM_VERSION);

    std::string image, dir, reserved, source;
    std::vector<std::string> switches;
    bool json = false, force = false, verbose = false, all = false;
    const auto reserved_option = [&reserved](CLI::App* command) {
        command->add_option("--reserved", reserved, "size of the reserved area in front of the header: 16 or 0")
            ->check(talverin::one_of_check({"16", "0"}))
            ->type_name("16|0");
    };

    CLI::App* list = app.add_subcommand("list", "print the directory table as a tree: offsets, sizes, stamps, "
                                                "attributes (R H S D A) and names");
    list->add_option("IMAGE", image, IMAGE_HELP)->required()->type_name("");
    list->add_flag("--json", json, "print JSON instead");
    list->add_option("--source", source,
                     "the host tree the image was made from: each entry's host name beside its 8.3 name")
        ->type_name("DIR");
    reserved_option(list);

    CLI::App* check = app.add_subcommand("check", "check the image's structure; one line per fault on stdout, "
                                                  "exit 0 when it is sound, 1 when not");
    check->add_option("IMAGE", image, IMAGE_HELP)->required()->type_name("");
    check->add_flag("--json", json, "print JSON instead");
    reserved_option(check);

    CLI::App* extract = app.add_subcommand(
        "extract",
        "write the tree into DIR (made with its parents if missing), with the entries' modification times. Only a sound "
        "image is extracted, only plain 8.3 names are written, symbolic links are never followed or replaced, "
        "and nothing is written when anything would be refused: the whole tree or nothing, what a failure midway "
        "(a full disk) had written is removed");
    extract->add_option("IMAGE", image, IMAGE_HELP)->required()->type_name("");
    extract->add_option("DIR", dir, "target directory, made with its parents if missing")->required()->type_name("");
    extract->add_flag("--force", force, "replace existing regular files");
    reserved_option(extract);

    CLI::App* build = app.add_subcommand(
        "build",
        "write the card image talverin sends for DIR, byte for byte what talverin-sim --card assembles, "
        "without the link: DIR is the root of drive C: (as talverin-sim --drive C=DIR maps it), seen "
        "through the same DOS view, scanned and laid out by the program's own code; the SWITCHes are the "
        "program's (/A /D /T /Y /Q /S), with its messages and refusals. An IMAGE file appears whole or not at all");
    build->footer(EXIT_HELP);
    build->add_option("DIR", dir, "the host tree")->required()->type_name("");
    build->add_option("IMAGE", image,
                      "the card image file to write; - is standard output, which may not be a terminal")
        ->required()
        ->type_name("");
    build->add_option("SWITCH", switches, "the program's switches, e.g. /A:1 /D:7 /T:1 /Y:512K")->type_name("");
    build->add_flag("--force", force, "replace an existing regular file");
    build->add_flag("-v,--verbose", verbose, "list each file on stdout as it is taken: host path -> DOS path");

    CLI::App* diff = app.add_subcommand(
        "diff",
        "compare IMAGE with the host tree DIR, seen as build sees it: files whose content, size or time "
        "differ, entries on one side only, attributes that differ, a table or totals not as the tree's "
        "layout; exit 0 when the card holds the tree exactly, 1 when not, 2 when no comparison could be made");
    diff->add_option("IMAGE", image, IMAGE_HELP)->required()->type_name("");
    diff->add_option("DIR", dir, "the host tree")->required()->type_name("");
    diff->add_flag("--json", json, "print JSON instead");
    diff->add_flag("--all", all, "list every entry with its host path, not only those that differ");
    reserved_option(diff);

    // What the command line says is quoted in it, shown escaped.
    const auto usage_error = [](const std::string& what) {
        std::cerr << "cardimg: " << talverin::shown_bytes(what) << "\n"
                  << "usage: cardimg list|check IMAGE [--json] | cardimg extract IMAGE DIR [--force] | "
                     "cardimg build DIR IMAGE [SWITCH]... | cardimg diff IMAGE DIR  (--help for more)\n";
        return EXIT_USAGE;
    };
    // The first word names the command; CLI11 would take an unknown one for
    // a stray argument and only say that a command is missing.
    const auto is_command = [&app](const std::string& word) {
        return !app.get_subcommands([&word](const CLI::App* command) { return command->get_name() == word; })
                    .empty();
    };
    const std::string commands = "the commands are list, check, extract, build and diff";
    if (argc > 1 && argv[1][0] != '-' && !is_command(argv[1])) {
        return usage_error(std::string("unknown command '") + argv[1] + "': " + commands);
    }
    // CLI11 would say only that a command is missing.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first.size() > 1 && first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
        return usage_error("unknown option before the command: " + first + "; " + commands);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string words = talverin::usage_error_text(e, app);
        return usage_error(words == "no command given" ? "no command given: " + commands : words);
    }

    const int trouble = diff->parsed() ? EXIT_DIFF_TROUBLE : 1;
    try {
        if (build->parsed()) return run_build(BuildRequest{dir, image, switches, force, verbose});
        if (extract->parsed()) return run_extract(image, reserved, dir, force);
        int status = 0;
        if (list->parsed()) status = run_list(image, reserved, json, source);
        if (check->parsed()) status = run_check(image, reserved, json);
        if (diff->parsed()) status = run_diff(DiffRequest{image, dir, reserved_size(reserved), json, all});
        // What list, check and diff print is their result: one that did
        // not reach its reader is no result.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "cardimg: the output could not be written\n";
            return trouble;
        }
        return status;
    } catch (const std::exception& e) {
        // A file system error names its paths.
        std::cerr << "cardimg: " << talverin::shown_bytes(e.what()) << "\n";
        return trouble;
    }
}
