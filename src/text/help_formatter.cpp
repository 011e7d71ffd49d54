#include "text/help_formatter.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string_view>

namespace talverin {
namespace {

// Columns on a terminal: UTF-8 continuation bytes take none.
std::size_t columns_of(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void wrap_line(std::string_view line, std::size_t column, std::size_t width, std::string& out) {
    std::size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    out.append(lead, ' ');
    const std::size_t indent = column + lead;
    std::size_t at = indent;
    bool line_empty = true;
    std::size_t pos = lead;
    while (pos < line.size()) {
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        const std::string_view word = line.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;  // a run of blanks is one break
        const std::size_t word_columns = columns_of(word);
        if (line_empty) {
            line_empty = false;
        } else if (at + 1 + word_columns <= width) {
            out += ' ';
            ++at;
        } else {
            out += '\n';
            out.append(indent, ' ');
            at = indent;
        }
        out += word;
        at += word_columns;
    }
}

class WrappingFormatter final : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* option, bool is_positional) const override {
        return entry(make_option_name(option, is_positional) + make_option_opts(option), make_option_desc(option));
    }

    // The metavar (the option's type name), its default, and "..." when it
    // takes several; REQUIRED, Needs and Excludes are CLI11's words, which
    // the descriptions and the usage line say instead.
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string out;
        if (option->get_type_size() == 0) return out;
        if (!option->get_type_name().empty()) out += " " + option->get_type_name();
        if (!option->get_default_str().empty()) out += "=" + option->get_default_str();
        if (option->get_expected_max() >= CLI::detail::expected_max_vector_size) out += " ...";
        return out;
    }

    std::string make_subcommand(const CLI::App* command) const override {
        return entry(command->get_display_name(true), command->get_description());
    }

    std::string make_description(const CLI::App* app) const override {
        return wrap_help_text(CLI::Formatter::make_description(app), 0);
    }

    std::string make_footer(const CLI::App* app) const override {
        return wrap_help_text(CLI::Formatter::make_footer(app), 0);
    }

private:
    // The name in the left column, the description wrapped in the right
    // one; a name too wide for its column puts the description below it.
    std::string entry(const std::string& name, const std::string& description) const {
        std::string out = "  " + name;
        if (!description.empty()) {
            const std::size_t used = columns_of(out);
            if (used >= column_width_) {
                out += '\n';
                out.append(column_width_, ' ');
            } else {
                out.append(column_width_ - used, ' ');
            }
            out += wrap_help_text(description, column_width_);
        }
        return out + '\n';
    }
};

}  // namespace

std::string wrap_help_text(const std::string& text, std::size_t column, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        // An empty line stays empty: no indent left trailing.
        if (start > 0 && !line.empty()) out.append(column, ' ');
        wrap_line(line, column, width, out);
        if (end == text.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

void use_wrapped_help(CLI::App& app) {
    app.formatter(std::make_shared<WrappingFormatter>());
}

}  // namespace talverin
