#include "talverin/hosted_image_run.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "card_files/image_to_send.h"
#include "control/image_sequence.h"
#include "platform/hosted/hosted_platform.h"
#include "text/shown_bytes.h"
#include "run/exits.h"
#include "talverin/command_line_hints.h"
#include "talverin/first_wait_progress.h"
#include "card_files/image_send.h"
#include "talverin/refused_word.h"

namespace talverin {
namespace {

constexpr int EXIT_REFUSED = 255;

int refused(const std::vector<std::string>& errors) {
    for (const std::string& error : errors) std::cerr << "talverin: " << error << "\n";
    return EXIT_REFUSED;
}

// The word the port-only parser stopped at, when a tree run would have
// taken it: a card switch or a path, which the image makes needless.
void hint_needless_word(const std::vector<std::string>& words, const DosPathRewriter& rewrite,
                        const Platform& platform) {
    const auto refused_at = word_refused_by_switches(words, rewrite, platform, port_switch_descriptor);
    if (!refused_at) return;
    const std::vector<std::string> up_to(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(*refused_at) + 1);
    if (word_refused_by_switches(up_to, rewrite, platform)) return;
    std::cerr << "talverin: hint: the card image carries its card's switches and its tree; after --image IMAGE "
                 "only a port switch may follow (/C1../C4, /P1../P4), not "
              << shell_word(words[*refused_at]) << "\n";
}

}  // namespace

int hosted_image_run(const char* program, const ImageWords& words, PortOpener* opener) {
    if (!words.image) {
        std::cerr << "talverin: --image names the card image file to send: talverin --image IMAGE "
                     "[/C1../C4 | /P1../P4]\n";
        return EXIT_REFUSED;
    }
    cardimg::ImageToSend image;
    std::vector<std::string> errors;
    if (!image.open(*words.image, errors)) return refused(errors);
    try {
        const auto hosted = opener != nullptr ? std::make_unique<HostedPlatform>(words.rest, *opener)
                                              : std::make_unique<HostedPlatform>(words.rest);
        if (!hosted->command_line_fits()) {
            hosted->console().print_string(MSG_COMMAND_LINE_TOO_LONG);
            return EXIT_REFUSED;
        }
        const Platform services = hosted->platform();
        if (!image.walk(services, errors)) return refused(errors);
        CommandLineHints hints(program, words.rest, hosted->dos_path_rewriter());
        FirstWaitProgress progress(services.progress, [&hints] { hints.tell_standing(std::cerr); });
        const std::uint8_t code = send_image(services, progress, image);
        if (code == EXIT_ERROR) {
            hints.tell_standing(std::cerr);
            hint_needless_word(words.rest, hints.rewrite(), services);
        }
        return code;
    } catch (const std::exception& e) {
        // The hosted platform has put the ports back by now.
        std::cerr << "talverin: internal error: " << shown_bytes(e.what()) << "\n";
        return EXIT_REFUSED;
    }
}

}  // namespace talverin
