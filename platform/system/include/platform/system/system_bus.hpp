#pragma once
// The system message bus as this process reaches it (D-Bus; Linux only).
//
// GLib gives the connection to a bus no time limit of its own: a bus that
// takes connections but never answers (its daemon stopped or wedged) would
// hold the caller for good. Every connection made here is bounded.
//
// Libraries in this process also connect to the system bus with no limit
// (WebKit's JavaScriptCore does, on the main thread, once the event loop
// runs); they can be steered only through the environment. That is done once,
// before any thread runs, by steer_clear_of_a_silent_system_bus
// (platform/system/silent_system_bus.hpp).
#include <gio/gio.h>

#include <chrono>
#include <string>

#include "platform/system/silent_system_bus.hpp"

namespace platform::system_bus {

// The address of the system bus: DBUS_SYSTEM_BUS_ADDRESS, or the standard
// socket. When start-up steered this process's libraries away from a bus it
// judged silent, still the real one.
std::string address();

// A private connection to the bus at `bus_address` (empty: the system bus at
// its real address, see address()), given up after `limit`: null, with the
// reason in `error_text`. Private: unlike g_bus_get()'s shared one, it does not
// end the process when the bus goes away.
GDBusConnection* connect(const std::string& bus_address, std::chrono::milliseconds limit, std::string& error_text);

// Closes and lets go of a connection made by connect().
void disconnect(GDBusConnection* connection);

// What the start-up probe found at the system bus address.
enum class Probe {
    answers,  // a bus took the connection and answered
    absent,   // nothing there: every connection fails at once
    silent,   // it took the connection but did not answer within the limit
};

// Tries the system bus without starting a thread in this process; waits
// `limit` at most. A plain socket path ("unix:path=...") is asked for its
// authentication mechanisms directly, which takes well under a millisecond
// when a bus answers or nothing listens; any other address is tried through
// GIO from a child process.
Probe probe(std::chrono::milliseconds limit);

}  // namespace platform::system_bus
