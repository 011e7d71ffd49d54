/*
 * Bundles references to the services without owning them: each must outlive the bundle, all must
 * be bound when it is made, and none can be pointed elsewhere afterwards.
 */
#pragma once
// The platform services a run of the program uses.

#include "platform/console.h"
#include "platform/ctrl_break.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/notices.h"
#include "platform/port_io.h"
#include "platform/port_table.h"
#include "platform/process.h"
#include "platform/progress.h"

namespace talverin {

struct Platform {
    Process& process;
    Console& console;
    DirectoryListing& listing;
    Files& files;
    CtrlBreak& ctrl_break;
    PortTable& port_table;
    PortIo& port_io;
    Notices& notices;
    Progress& progress;
};

}  // namespace talverin
