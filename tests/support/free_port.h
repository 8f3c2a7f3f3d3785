#pragma once

#include <cstdint>

namespace testsupport {

// A TCP port free on 127.0.0.1 and on ::1, for code that takes a fixed port
// (a tunnel's local listener, a port the server is asked to listen on); a
// listener the test owns binds port 0 instead.
//
// Two test programs running side by side never get the same port: each port
// handed out stays reserved until the program ends, by a socket bound to it
// on 127.0.0.2, where no test listens. The ports come from below every
// system's ephemeral range (Linux 32768-60999, Windows 49152-65535), so no
// socket bound to port 0 and no outgoing connection is given one meanwhile.
std::uint16_t freeLoopbackPort();

}  // namespace testsupport
