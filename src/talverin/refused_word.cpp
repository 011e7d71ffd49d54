#include "talverin/refused_word.h"

#include <memory>

#include "cmdline/switches.h"
#include "control/driver.h"
#include "run/exits.h"
#include "run/program.h"

namespace talverin {
namespace {

class SilentConsole final : public Console {
public:
    void print_string(const char*) override {}
    void print_char(char) override {}
    std::uint8_t read_line(std::uint8_t, char* dest) override {
        dest[0] = '\r';
        return 0;
    }
};

}  // namespace

std::optional<std::size_t> word_refused_by_switches(const std::vector<std::string>& words,
                                                    const DosPathRewriter& rewrite, const Platform& platform,
                                                    const DescriptorOf& descriptor) {
    SilentConsole silent;
    const Platform quiet{platform.process,    silent,          platform.listing, platform.files,
                         platform.ctrl_break, platform.port_table, platform.port_io, platform.notices,
                         platform.progress};
    std::vector<std::string> beginning;
    for (std::size_t i = 0; i < words.size(); ++i) {
        beginning.push_back(words[i]);
        const auto tail = build_command_tail(beginning, rewrite);
        if (!tail) return std::nullopt;
        auto program = std::make_unique<Program>(quiet);
        const std::uint8_t code = run_at_top_level(*program, [&tail, &descriptor](Program& run) {
            parse_switches(run, *tail, descriptor ? descriptor(run) : switch_descriptor(run));
            end_process(run, EXIT_OK);
        });
        if (code != EXIT_OK) return i;
    }
    return std::nullopt;
}

}  // namespace talverin
