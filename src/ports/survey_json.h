#pragma once
// talverin-ports --json: {"slots": [...]}, one object per slot in table
// order. Every slot has
//   slot       "COM1" .. "LPT4"
//   kind       "serial" | "parallel"
//   device     the node's path, or null for a slot set to none
//   source     "default" | "environment"
//   state      "present" | "locked" (there, but another process has
//              locked it: the program passes it over) | "absent" | "empty"
//   reason     why absent, else null
//   hint       what the user can do about it, or null
//   holders    the other processes on the device: of a locked slot those
//              holding the lock, of a present one those that also have it
//              open (the program uses it, with a warning):
//              [{how "lock_file" | "flock" | "open", pid (null when not
//              seen from here), name (null when unknown), lock_file (null
//              unless how is "lock_file")}]
//   notes      [text], such as stale lock files
//   opened     whether talverin-ports opened the node
//   lines      present slots whose lines were read, else null: serial
//              {cts, dsr, dcd, ri, dtr, rts} each "on" | "off"; parallel
//              {busy, ack, paper_out, select, error} each "high" | "low"
//   lines_from "TIOCMGET" | "PPRSTATUS" | the proc file read, or null
//   lines_not_read  why a present slot's lines were not read, or null
// and a serial slot also
//   driver, low_latency (bool), rx_trig_bytes, latency_timer_ms: null
//   where not known
// and a parallel slot also
//   status_register  the byte PPRSTATUS gave, or null.
// The texts that come from the host (device, reason, hint, a holder's name
// and lock_file, notes, lines_from, lines_not_read, driver) are bytes: one
// that is not UTF-8 is written as text/json_bytes.h says, its exact bytes
// in hex beside it (device_hex and so on).

#include <nlohmann/json.hpp>
#include <vector>

#include "ports/port_survey.h"

namespace talverin::ports {

nlohmann::json slot_json(const SlotReport& report);
nlohmann::json survey_json(const std::vector<SurveyedSlot>& slots);

}  // namespace talverin::ports
