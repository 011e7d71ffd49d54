#pragma once
// The Linux front end of the hosted program: `--help` or `--version` as
// the only word is answered here, as a Linux user expects, and `--image
// IMAGE` as the first words names a card image file to send instead of a
// tree. Every other command line goes to the DOS program unchanged, so a
// word that only looks like an option (`--helpx`) still reaches its parser.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace talverin {

// The exit code when the words were answered here; none otherwise.
std::optional<int> answer_front_end(int argc, char** argv, std::ostream& out);

struct ImageWords {
    // None: --image stood last, naming nothing.
    std::optional<std::string> image;
    // The words behind it, for the DOS program's parser.
    std::vector<std::string> rest;
};

// `--image IMAGE` or `--image=IMAGE` as the first words; none otherwise.
std::optional<ImageWords> image_words(int argc, char** argv);

}  // namespace talverin
