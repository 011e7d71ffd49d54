#include "card_files/diff_report.h"

#include "card_files/card_fault.h"
#include "text/json_bytes.h"
#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

std::string entry_name(const ComparedEntry& entry) {
    std::string name = entry.path;
    if (entry.directory) name += '\\';
    if (entry.host_path) {
        name += " <- ";
        name += shown_bytes(*entry.host_path);
    }
    return name;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

nlohmann::json difference_json(const Difference& difference) {
    nlohmann::json item = {{"what", difference.what}};
    put_bytes(item, "text", difference.text);
    item["at"] = difference.at ? nlohmann::json(*difference.at) : nlohmann::json();
    return item;
}

}  // namespace

std::string diff_text(const CardDiff& diff, bool all) {
    std::string out;
    for (const Fault& fault : diff.faults) {
        out += "unreadable-table: ";
        out += fault_line(fault);
        out += '\n';
    }
    for (const ComparedEntry& entry : diff.entries) {
        if (entry.differences.empty() && all) {
            out += "same ";
            out += entry_name(entry);
            out += '\n';
        }
        for (const Difference& difference : entry.differences) {
            out += difference.what;
            out += ' ';
            out += entry_name(entry);
            out += ": ";
            out += difference.text;
            out += '\n';
        }
    }
    for (const Difference& difference : diff.layout) out += difference.what + ": " + difference.text + "\n";
    const std::string tree = plural(diff.tree_files, "file", "files") + " and " +
                             plural(diff.tree_directories, "directory", "directories");
    if (diff.same()) {
        out += "the card holds the tree exactly: " + tree + "\n";
    } else {
        out += "the card does not hold the tree (" + tree + "): " +
               plural(diff.difference_count(), "difference", "differences") + "\n";
    }
    return out;
}

nlohmann::json diff_json(const CardDiff& diff) {
    nlohmann::json entries = nlohmann::json::array();
    for (const ComparedEntry& entry : diff.entries) {
        nlohmann::json differences = nlohmann::json::array();
        for (const Difference& difference : entry.differences) differences.push_back(difference_json(difference));
        nlohmann::json item = {
            {"path", entry.path},
            {"kind", entry.directory ? "directory" : "file"},
            {"on_card", entry.on_card},
            {"in_tree", entry.in_tree},
            {"same", entry.differences.empty()},
            {"differences", std::move(differences)},
        };
        // The host's names are bytes; the card's are shown printable already.
        put_bytes_or_null(item, "host_path", entry.host_path);
        entries.push_back(std::move(item));
    }
    nlohmann::json layout = nlohmann::json::array();
    for (const Difference& difference : diff.layout) layout.push_back(difference_json(difference));
    nlohmann::json faults = nlohmann::json::array();
    for (const Fault& fault : diff.faults) {
        faults.push_back({{"kind", fault.kind}, {"at", fault.at}, {"where", fault.where}, {"text", fault.text}});
    }
    return {{"same", diff.same()},
            {"reserved_size", diff.reserved_size},
            {"tree_files", diff.tree_files},
            {"tree_directories", diff.tree_directories},
            {"differences", diff.difference_count()},
            {"entries", std::move(entries)},
            {"layout", std::move(layout)},
            {"faults", std::move(faults)}};
}

}  // namespace talverin::cardimg
