// A serial server that misbehaves, for bench/rfc2217_hostile_figures.sh:
// the tests' fake RFC 2217 server with one of its scripts.
//
//   hostile_server MISDEED FROM COUNT [MODE [DELAY-MS [LISTENS-AFTER-MS [PACED-BYTES]]]]
//       MISDEED  none, stops-reading, floods-data, floods-options,
//                floods-modem-states, floods-nops, endless-sub,
//                breaks-protocol, credits-then-closes,
//                credits-then-closes-unread
//       FROM     accept, opening, bytes (after COUNT bytes of the card)
//       MODE     serves, refuses-binary
//       PACED-BYTES  a flood in bursts of this many bytes every 10 ms
//   SIGUSR1 makes a server that stopped reading read again. It
//   prints "listening on PORT", "accepted" once a client has connected and
//   "misbehaving" once its misdeed has begun; ends once the client has gone
//   (or after 120 s), printing "wire BYTES" and each breach of the protocol
//   it saw ("violation WHAT").

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support/fake_com_port_server.h"

namespace {

using Server = talverin::testing::FakeComPortServer;

std::atomic<bool> resume{false};

void on_resume(int) { resume = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: hostile_server MISDEED FROM COUNT [MODE [DELAY-MS [LISTENS-AFTER-MS [PACED-BYTES]]]]\n");
        return 2;
    }
    const std::map<std::string, Server::Misdeed> misdeeds{
        {"none", Server::Misdeed::NONE},
        {"stops-reading", Server::Misdeed::STOPS_READING_AND_ASKS},
        {"floods-data", Server::Misdeed::FLOODS_DATA},
        {"floods-options", Server::Misdeed::FLOODS_OPTIONS},
        {"floods-modem-states", Server::Misdeed::FLOODS_MODEM_STATES},
        {"floods-nops", Server::Misdeed::FLOODS_NOPS},
        {"endless-sub", Server::Misdeed::ENDLESS_SUBNEGOTIATION},
        {"breaks-protocol", Server::Misdeed::BREAKS_PROTOCOL},
        {"credits-then-closes", Server::Misdeed::CREDITS_THEN_CLOSES},
        {"credits-then-closes-unread", Server::Misdeed::CREDITS_THEN_CLOSES_WITH_IT_UNREAD}};
    const std::map<std::string, Server::From> froms{
        {"accept", Server::From::ACCEPT}, {"opening", Server::From::OPENING_DONE}, {"bytes", Server::From::WIRE_BYTES}};
    const auto misdeed = misdeeds.find(argv[1]);
    const auto from = froms.find(argv[2]);
    if (misdeed == misdeeds.end() || from == froms.end()) {
        std::fprintf(stderr, "hostile_server: no such misdeed or moment\n");
        return 2;
    }
    Server::Script script;
    script.misdeed = misdeed->second;
    script.from = from->second;
    script.after_bytes = std::strtoul(argv[3], nullptr, 10);
    Server::Mode mode = Server::Mode::SERVES;
    if (argc > 4 && std::strcmp(argv[4], "refuses-binary") == 0) mode = Server::Mode::REFUSES_BINARY_TO_CLIENT;
    const std::chrono::milliseconds delay(argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0);
    if (argc > 6) script.listens_after = std::chrono::milliseconds(std::strtoul(argv[6], nullptr, 10));
    if (argc > 7) script.paced_bytes = std::strtoul(argv[7], nullptr, 10);
    Server server(mode, std::nullopt, delay, script);
    const std::string url = server.url();
    std::printf("listening on %s\n", url.substr(url.rfind(':') + 1).c_str());
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::signal(SIGUSR1, on_resume);
    bool accepted = false;
    bool misbehaving = false;
    while (!server.client_gone() && std::chrono::steady_clock::now() < until) {
        if (resume) server.resume_reading();
        if (!accepted && server.accepted()) {
            accepted = true;
            std::printf("accepted\n");
            std::fflush(stdout);
        }
        if (!misbehaving && server.misbehaving()) {
            misbehaving = true;
            std::printf("misbehaving\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("wire %zu\n", server.wire().size());
    for (const std::string& violation : server.violations()) std::printf("violation %s\n", violation.c_str());
    return 0;
}
