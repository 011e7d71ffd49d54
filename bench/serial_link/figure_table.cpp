#include "figure_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talverin::bench {

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Spread::add(double value) {
    if (!std::isnan(value)) runs.push_back(value);
}

double Spread::mid() const {
    return median(runs);
}

double Spread::low() const {
    return runs.empty() ? NAN : *std::min_element(runs.begin(), runs.end());
}

double Spread::high() const {
    return runs.empty() ? NAN : *std::max_element(runs.begin(), runs.end());
}

std::string grouped(double value, int decimals) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    const std::string digits = text;
    const std::size_t first = digits[0] == '-' ? 1 : 0;
    const std::size_t point = std::min(digits.find('.'), digits.size());
    // Built up by appending: g++ 12 warns falsely on std::string::insert.
    std::string result = digits.substr(0, first);
    for (std::size_t i = first; i < point; ++i) {
        if (i != first && (point - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    result += digits.substr(point);
    return result;
}

using Format = std::function<std::string(double)>;

Format number(int decimals) {
    return [decimals](double value) { return grouped(value, decimals); };
}

Format percent(int decimals) {
    return [decimals](double value) { return std::isnan(value) ? "-" : grouped(value * 100, decimals) + "%"; };
}

std::string cell(const Spread& spread, const Format& format) {
    if (spread.empty()) return "-";
    if (spread.runs.size() == 1) return format(spread.mid());
    return format(spread.mid()) + " [" + format(spread.low()) + ".." + format(spread.high()) + "]";
}

void heading(const std::string& text) {
    std::printf("\n%s\n", text.c_str());
}

void row(const std::string& label, const std::string& program, const std::string& floor, const std::string& note) {
    char text[256];
    std::snprintf(text, sizeof text, "  %-38s %-30s %-26s %s", label.c_str(), program.c_str(), floor.c_str(),
                  note.c_str());
    std::string line = text;
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
}

std::string ratio_note(const Spread& program, const Spread& floor, const char* of) {
    if (program.empty() || floor.empty()) return "";
    return percent(1)(program.mid() / floor.mid()) + " " + of;
}

}  // namespace talverin::bench
