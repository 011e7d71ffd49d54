/*
 * Two implementations of port access let tests see which ports get opened and in what order. One
 * forwards to the real access and logs the opens; the other answers from scripts the test fills in
 * beforehand. In the scripted one an open logs the attempt, looks its path up in a map and, if the
 * script allows, returns a handle that refers back to that script and to the shared log. Readings
 * and parallel port closes therefore land in the same log as the opens, in call order.
 */
#pragma once
// PortAccess for tests: the real device access with every open recorded,
// or, for ports a machine does not have, scripted answers.

#include <map>
#include <string>
#include <vector>

#include "ports/device_access.h"
#include "ports/port_access.h"

namespace talverin::testing {

// The machine's nodes, each open written down: "tty PATH", "ppdev PATH".
class RecordingAccess final : public ports::PortAccess {
public:
    // A check leaves no entry, so `opens` holds nothing but opens.
    int access_error(const std::string& path) override { return real_.access_error(path); }
    ports::Opened<ports::TtyHandle> open_tty(const std::string& path, dev_t device) override {
        // Logged before the real call, so an open that fails is listed too.
        opens.push_back("tty " + path);
        return real_.open_tty(path, device);
    }
    ports::Opened<ports::PpdevHandle> open_ppdev(const std::string& path, dev_t device) override {
        opens.push_back("ppdev " + path);
        return real_.open_ppdev(path, device);
    }

    std::vector<std::string> opens;

private:
    ports::DeviceAccess real_;
};

// Ports played by the test, by path; every call is written down.
class ScriptedAccess final : public ports::PortAccess {
public:
    // As it stands by default, the open succeeds on a terminal; `readings` must be filled before
    // the lines are read.
    struct Tty {
        int open_error = 0;
        bool changed = false;
        bool terminal = true;
        std::optional<int> flags;
        std::vector<ports::TtyHandle::Modem> readings;  // one per read; the last stays
    };
    struct Ppdev {
        int open_error = 0;
        int modes_error = 0;
        std::vector<ports::PpdevHandle::Status> readings;  // one per read; the last stays
    };

    int access_error(const std::string& path) override {
        calls.push_back("access " + path);
        // A path without an entry gives 0, no error; otherwise the stored number is returned as it
        // is.
        const auto found = denied.find(path);
        return found == denied.end() ? 0 : found->second;
    }
    ports::Opened<ports::TtyHandle> open_tty(const std::string& path, dev_t) override;
    ports::Opened<ports::PpdevHandle> open_ppdev(const std::string& path, dev_t) override;

    std::map<std::string, int> denied;
    // Open handles hold references to these entries, so an entry must not be erased while its
    // handle lives. Adding others is fine: a std::map does not move its elements.
    std::map<std::string, Tty> ttys;
    std::map<std::string, Ppdev> ppdevs;
    std::vector<std::string> calls;
};

namespace scripted {

// Needs at least one reading, since front() of an empty vector is undefined. Readings {A, B} give
// A, then B, then B again for as long as the caller polls.
template <class Reading>
Reading next(std::vector<Reading>& readings) {
    Reading reading = readings.front();
    if (readings.size() > 1) readings.erase(readings.begin());
    return reading;
}

class Tty final : public ports::TtyHandle {
public:
    Tty(ScriptedAccess::Tty& script, std::vector<std::string>& calls, std::string path)
        : script_(script), calls_(calls), path_(std::move(path)) {}
    bool is_terminal() override { return script_.terminal; }
    std::optional<int> serial_flags() override { return script_.flags; }
    Modem modem_lines() override {
        calls_.push_back("TIOCMGET " + path_);
        return next(script_.readings);
    }

private:
    ScriptedAccess::Tty& script_;
    std::vector<std::string>& calls_;
    std::string path_;
};

class Ppdev final : public ports::PpdevHandle {
public:
    Ppdev(ScriptedAccess::Ppdev& script, std::vector<std::string>& calls, std::string path)
        : script_(script), calls_(calls), path_(std::move(path)) {}
    // Destroying the handle is what logs the close, so `calls` must outlive it.
    ~Ppdev() override { calls_.push_back("close " + path_); }
    int modes_error() override {
        calls_.push_back("PPGETMODES " + path_);
        return script_.modes_error;
    }
    Status read_status() override {
        calls_.push_back("claim, PPRSTATUS, release " + path_);
        return next(script_.readings);
    }

private:
    ScriptedAccess::Ppdev& script_;
    std::vector<std::string>& calls_;
    std::string path_;
};

}  // namespace scripted

inline ports::Opened<ports::TtyHandle> ScriptedAccess::open_tty(const std::string& path, dev_t) {
    calls.push_back("open tty " + path);
    // A path the test did not script throws std::out_of_range, after the attempt has been logged.
    Tty& script = ttys.at(path);
    ports::Opened<ports::TtyHandle> opened;
    opened.error = script.open_error;
    opened.changed = script.changed;
    // An error or a changed device leaves the handle null; the caller learns why from the other
    // two fields.
    if (script.open_error == 0 && !script.changed) opened.handle = std::make_unique<scripted::Tty>(script, calls, path);
    return opened;
}

inline ports::Opened<ports::PpdevHandle> ScriptedAccess::open_ppdev(const std::string& path, dev_t) {
    calls.push_back("open ppdev " + path);
    Ppdev& script = ppdevs.at(path);
    ports::Opened<ports::PpdevHandle> opened;
    opened.error = script.open_error;
    if (script.open_error == 0) opened.handle = std::make_unique<scripted::Ppdev>(script, calls, path);
    return opened;
}

}  // namespace talverin::testing
