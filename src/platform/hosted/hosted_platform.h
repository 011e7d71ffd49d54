#pragma once
// All hosted services of one run, bundled.

#include "platform/absent_services.h"
#include "platform/host_dos_tree.h"
#include "platform/host_tree_listing.h"
#include "platform/hosted/hosted_console.h"
#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/hosted_process.h"
#include "platform/platform.h"

namespace talverin {

class HostedPlatform {
public:
    explicit HostedPlatform(const CommandTail& tail) : process_(tail) {}
    Platform platform() {
        return Platform{process_, console_, listing_, files_, ctrl_break_, ports_, ports_};
    }

private:
    HostedProcess process_;
    HostedConsole console_;
    HostedCtrlBreak ctrl_break_;
    HostDosTree tree_ = HostDosTree::linux_root();
    HostTreeListing listing_{tree_};
    NoFiles files_;
    NoPorts ports_;
};

}  // namespace talverin
