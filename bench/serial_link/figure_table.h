#pragma once
// The benchmark's figures: the spread of a figure over runs, and the table
// that shows them, one row a figure, the program's beside the floor's.

#include <functional>
#include <string>
#include <vector>

namespace talverin::bench {

// Nearest rank; NAN for no values.
double quantile(std::vector<double> values, double q);
double median(std::vector<double> values);

struct Spread {
    std::vector<double> runs;

    void add(double value);
    bool empty() const { return runs.empty(); }
    double mid() const;
    double low() const;
    double high() const;
};

// With thousands grouped: 12,345.6; "-" for NAN.
std::string grouped(double value, int decimals);

using Format = std::function<std::string(double)>;
Format number(int decimals);
Format percent(int decimals);

// The median, and the lowest and highest run in brackets.
std::string cell(const Spread& spread, const Format& format);
void heading(const std::string& text);
void row(const std::string& label, const std::string& program, const std::string& floor, const std::string& note = "");
// The program's median as a share of the floor's.
std::string ratio_note(const Spread& program, const Spread& floor, const char* of);

}  // namespace talverin::bench
