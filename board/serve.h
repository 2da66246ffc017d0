// The pin server of the simulated board: listens on 127.0.0.1 and speaks the
// remote_bitbang protocol to one client at a time, over POSIX sockets.
#pragma once
#include <cstdint>

#include "sim/pc.h"

// Serves the board until SIGINT or SIGTERM, or until the first client has gone when
// once is set. Prints "listening on 127.0.0.1:N" (N the port taken, a free one when port
// is 0) when clients can connect. Returns 0, or 1 after a line on standard error.
int ServeBoard(sim::Pc* pc, uint16_t port, bool once);
