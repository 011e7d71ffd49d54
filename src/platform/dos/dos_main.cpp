// TALVERIN.EXE: the start-up (start.S) has checked the CPU, set the segments
// and taken the command tail; here the DOS platform meets the program.

#include "control/driver.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_ctrl_break.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_notices.h"
#include "platform/dos/dos_port_io.h"
#include "platform/dos/dos_port_table.h"
#include "platform/dos/dos_process.h"
#include "platform/progress.h"
#include "run/exits.h"
#include "run/top_level.h"

extern "C" [[noreturn]] void dos_main() {
    using namespace talverin;
    dos::DosProcess process;
    dos::DosConsole console;
    dos::DosListing listing;
    dos::DosFiles files;
    dos::DosCtrlBreak ctrl_break;
    dos::DosPortTable port_table;
    dos::DosPortIo port_io;
    dos::DosNotices notices;
    NoProgress progress;
    run_program(Platform{process, console, listing, files, ctrl_break, port_table, port_io, notices, progress});
    program_fault("the run returned");
}
