#include "card_files/card_report.h"

#include <cstdio>

#include "card_files/card_fields.h"
#include "text/json_bytes.h"
#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

const char* reserved_from_text(ReservedFrom from) {
    switch (from) {
    case ReservedFrom::TABLE_POSITION: return "table position";
    case ReservedFrom::HEADER_FIELD: return "header field";
    case ReservedFrom::OPTION: return "option";
    }
    return "";
}

struct Totals {
    unsigned files = 0, directories = 0;
    std::uint64_t bytes = 0;
};

void list_table(const CardModel& model, const CardTable& table, unsigned depth, const HostNameOf& host_name_of,
                std::string& out, Totals& totals) {
    for (const CardEntry& entry : table.entries) {
        const std::uint8_t* raw = entry.raw.data();
        char line[96];
        std::snprintf(line, sizeof line, "%10u %10u  %-19s  %s  ", entry.offset, entry.size, stamp_text(raw).c_str(),
                      attribute_letters(entry.attribute).c_str());
        out += line;
        out += std::string(2 * depth, ' ') + printable_name(raw) + (entry.is_directory() ? "\\" : "");
        if (host_name_of) {
            out += "  <- ";
            const auto host_name = host_name_of(entry.path);
            out += host_name ? shown_bytes(*host_name) : std::string("(not in the tree)");
        }
        out += '\n';
        if (entry.is_directory()) {
            ++totals.directories;
            if (entry.sub_table) {
                list_table(model, model.tables[*entry.sub_table], depth + 1, host_name_of, out, totals);
            }
        } else {
            ++totals.files;
            totals.bytes += entry.size;
        }
    }
}

nlohmann::json entries_json(const CardModel& model, const CardTable& table, const HostNameOf& host_name_of) {
    nlohmann::json entries = nlohmann::json::array();
    for (const CardEntry& entry : table.entries) {
        const std::uint8_t* raw = entry.raw.data();
        nlohmann::json item = {
            {"name", printable_name(raw)},
            {"path", entry.path},
            {"kind", entry.is_directory() ? "directory" : "file"},
            {"attribute", entry.attribute},
            {"attributes", attribute_letters(entry.attribute)},
            {"stamp", nullptr},
            {"offset", entry.offset},
            {"size", entry.size},
            {"slot", entry.position},
        };
        if (decode_stamp(raw)) item["stamp"] = stamp_text(raw);
        if (host_name_of) put_bytes_or_null(item, "host_name", host_name_of(entry.path));
        if (entry.is_directory()) {
            item["entries"] = entry.sub_table ? entries_json(model, model.tables[*entry.sub_table], host_name_of)
                                              : nlohmann::json::array();
        }
        entries.push_back(std::move(item));
    }
    return entries;
}

}  // namespace

std::string list_text(const CardModel& model, const HostNameOf& host_name_of) {
    std::string out;
    out += "reserved area " + std::to_string(model.reserved_size) + " bytes (from the " +
           reserved_from_text(model.reserved_from) + ")\n";
    if (!model.header_read) return out;
    out += "table " + std::to_string(model.table_start) + " to " +
           (model.table_complete ? std::to_string(model.table_end) + ", " + std::to_string(model.table_length()) +
                                       " bytes"
                                 : std::string("?, not readable to its end")) +
           "\n";
    out += "data_start " + std::to_string(model.data_start) + ", image_end " + std::to_string(model.image_end) +
           ", file " + std::to_string(model.file_size) + " bytes\n";
    out += "    offset       size  stamp                attr   name\n";
    Totals totals;
    if (!model.tables.empty()) list_table(model, model.tables[0], 0, host_name_of, out, totals);
    out += std::to_string(totals.files) + (totals.files == 1 ? " file, " : " files, ") +
           std::to_string(totals.bytes) + " bytes; " + std::to_string(totals.directories) +
           (totals.directories == 1 ? " directory\n" : " directories\n");
    return out;
}

nlohmann::json list_json(const CardModel& model, const HostNameOf& host_name_of) {
    nlohmann::json out = {
        {"file_size", model.file_size},
        {"reserved_size", model.reserved_size},
        {"reserved_size_from", reserved_from_text(model.reserved_from)},
    };
    if (!model.header_read) return out;
    out["data_start"] = model.data_start;
    out["image_end"] = model.image_end;
    out["table"] = {{"offset", model.table_start},
                    {"length", model.table_complete ? nlohmann::json(model.table_length()) : nlohmann::json()},
                    {"complete", model.table_complete}};
    out["entries"] =
        model.tables.empty() ? nlohmann::json::array() : entries_json(model, model.tables[0], host_name_of);
    return out;
}

std::string faults_text(const Faults& faults) {
    std::string out;
    for (const Fault& fault : faults) out += fault_line(fault) + "\n";
    return out;
}

nlohmann::json check_json(const CardModel& model, const Faults& faults) {
    nlohmann::json list = nlohmann::json::array();
    for (const Fault& fault : faults) {
        list.push_back({{"kind", fault.kind}, {"at", fault.at}, {"where", fault.where}, {"text", fault.text}});
    }
    return {{"sound", faults.empty()},
            {"reserved_size", model.reserved_size},
            {"reserved_size_from", reserved_from_text(model.reserved_from)},
            {"faults", std::move(list)}};
}

}  // namespace talverin::cardimg
