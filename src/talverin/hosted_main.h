#pragma once
// The body of the hosted program's main(), shared with the test rig that
// puts its own port opener in place of the real devices'.

namespace talverin {

class PortOpener;

// `opener` null: the ports are the machine's devices.
int hosted_main(int argc, char** argv, PortOpener* opener);

}  // namespace talverin
