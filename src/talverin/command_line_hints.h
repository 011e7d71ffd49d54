#pragma once
// Hints for the mistakes a Linux user makes on the DOS program's command
// line, each one line after the program's own message, which stays as it
// is: a device node where the port should be named, a Linux path that does
// not exist (so it was read as switches), -h or -V for --help and
// --version, a path with blanks (which the DOS command line drops), the
// front end's --image behind another word. A word
// is shown escaped (text/shown_bytes.h), or quoted for the shell.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/command_tail.h"

namespace talverin {

class CommandLineHints {
public:
    // `words` as the user typed them, `program` as the user called it;
    // `rewrite` is the run's own, which hands a word that names a host
    // file over in its DOS form.
    CommandLineHints(std::string program, std::vector<std::string> words, DosPathRewriter rewrite);

    // The hints that hold whatever the program made of the words. Each
    // "talverin: hint: " line once, before the program waits for a device
    // or after it refused the run, whichever comes first.
    void tell_standing(std::ostream& out);
    // After a refusal by the switch parser at the word `refused`: that
    // word's hint, when it is a Linux path that names nothing here.
    void tell_refused(std::ostream& out, std::size_t refused);
    // After a run the parser took but that failed: the same hint for each
    // relative path that names nothing, down to the name it begins with
    // (x/C1 is the text x and the switch /C1, and x was not found).
    void tell_missing_paths(std::ostream& out);

    const std::vector<std::string>& words() const { return words_; }
    const DosPathRewriter& rewrite() const { return rewrite_; }

private:
    std::string port_advice(const std::string& device) const;
    std::string missing_path_hint(const std::string& word) const;
    // The command line with the --image word at `at` (and the file it
    // names) moved to the front.
    std::string image_first(std::size_t at) const;
    std::vector<std::string> standing() const;

    std::string program_;
    std::vector<std::string> words_;
    DosPathRewriter rewrite_;
    bool standing_told_ = false;
};

// A word as a POSIX shell reads it back: quoted where it must be, and one
// with a byte a terminal must not see raw (a control character, bytes that
// are no UTF-8) as $'...' in the escapes of text/shown_bytes.h, which
// bash, zsh and a POSIX.1-2024 shell read back to the bytes.
std::string shell_word(const std::string& word);

}  // namespace talverin
