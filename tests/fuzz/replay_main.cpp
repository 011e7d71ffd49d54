// Runs a fuzz target once over each file of its corpus, without libFuzzer:
// the seeds and the inputs kept from crashes stay tests in every build.
//
// Usage: fuzz_TARGET FILE-OR-DIRECTORY...

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_target.h"

namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << path.string() << ": cannot be read\n";
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path given = argv[i];
        if (!std::filesystem::is_directory(given)) {
            inputs.push_back(given);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(given)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // An empty corpus would pass unnoticed.
    if (inputs.empty()) {
        std::cerr << "no input given\n";
        return 2;
    }
    for (const auto& path : inputs) {
        std::cout << path.filename().string() << std::endl;
        const std::vector<std::uint8_t> bytes = read_bytes(path);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::cout << inputs.size() << " inputs ran" << std::endl;
    return 0;
}
