#include "talverin/hosted_front_end.h"

#include <string_view>

#include "text/version.h"

namespace talverin {
namespace {

constexpr char USAGE[] =
    "Usage: talverin [SWITCH]... [SOURCE-DIRECTORY]\n"
    "   or: talverin --image IMAGE [/C1../C4 | /P1../P4]\n"
    "Copies a directory tree onto the memory card in a card writer on a serial or\n"
    "parallel port. Without a source directory it asks for one.\n"
    "\n"
    "Switches (either case, each beginning with /):\n"
    "  /T:c      common memory type, one character: 0-9, or : ; < = > ? for 10-15\n"
    "  /Y:n[K|M] common memory capacity in K bytes (after /T); the digits end at\n"
    "            K, M, the next / or the end of the line, never at a blank\n"
    "  /A:c      attribute memory type, as /T\n"
    "  /D:n[K]   attribute memory capacity in bytes (after /A)\n"
    "  /Q:n[K]   attribute memory page write size in bytes (after /A)\n"
    "  /S:A|B    a choice between A and B\n"
    "  /C1../C4  use that serial port; /P1../P4 that parallel port\n"
    "Without /C or /P every present port is tried until the card writer answers.\n"
    "\n"
    "Paths: drive Z: is /, a relative path starts at the current directory, and a\n"
    "word with a / that names an existing file is handed over in its DOS form.\n"
    "Names longer than 8.3 get aliases (My Documents is MYDOCU~1).\n"
    "\n"
    "Ports: COM1-COM4 are /dev/ttyS0-3 and LPT1-LPT4 /dev/parport0-3 (ppdev).\n"
    "TALVERIN_COM1..TALVERIN_COM4 and TALVERIN_LPT1..TALVERIN_LPT4 name another\n"
    "device for a port, or none, e.g. TALVERIN_COM1=/dev/ttyUSB0.\n"
    "\n"
    "Card images: cardimg build DIR IMAGE [SWITCH]... writes the image of a tree\n"
    "(cardimg list, check and diff look at it); --image IMAGE writes that image to\n"
    "a card, byte for byte, as often as wanted, without the tree. The image holds\n"
    "the card's switches, so only /Cn or /Pn may follow. It is checked first, as\n"
    "cardimg check checks it: one that is not sound is refused on stderr, exit\n"
    "status 255, before any port is touched.\n"
    "\n"
    "Ctrl-C stops the transfer and puts the port back. Exit status: 0 the card was\n"
    "sent, 1 stopped by Ctrl-C (or SIGTERM, SIGHUP), 255 any error; 130 when Ctrl-C\n"
    "ends the source-directory prompt.\n"
    "\n"
    "The console output is the DOS program's; notices and hints go to stderr.\n"
    "  --image IMAGE  the first words: send the card image file IMAGE\n"
    "  --help         show this and exit\n"
    "  --version      show the version and exit\n"
    "See talverin(1).\n";

}  // namespace

std::optional<int> answer_front_end(int argc, char** argv, std::ostream& out) {
    if (argc != 2) return std::nullopt;
    const std::string_view word = argv[1];
    if (word == "--help") {
        out << USAGE;
    } else if (word == "--version") {
        out << "talverin " << PROGRAM_VERSION << "\n";
    } else {
        return std::nullopt;
    }
    out.flush();
    return 0;
}

std::optional<ImageWords> image_words(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view first = argv[1];
    constexpr std::string_view OPTION = "--image";
    ImageWords words;
    int rest = 2;
    if (first == OPTION) {
        if (argc > 2) words.image = argv[2];
        rest = 3;
    } else if (first.starts_with(std::string(OPTION) + "=")) {
        words.image = std::string(first.substr(OPTION.size() + 1));
    } else {
        return std::nullopt;
    }
    for (int i = rest; i < argc; ++i) words.rest.emplace_back(argv[i]);
    return words;
}

}  // namespace talverin
