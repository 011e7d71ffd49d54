// build/talverin as it is, except that its serial slots show the modem
// lines a card writer would: pseudo-terminals have none, and with them the
// whole program, its exits and its signals can be tried over a pty.

#include <iostream>

#include "support/modem_playing_opener.h"
#include "talverin/hosted_main.h"

int main(int argc, char** argv) {
    talverin::testing::ModemPlayingOpener opener(std::cerr);
    return talverin::hosted_main(argc, argv, &opener);
}
