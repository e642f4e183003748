// Telling whether the client of a request is still there, so that a long-running handler can
// stop work nobody waits for. The socket is found from the request's addresses; the handler's
// thread owns it while the handler runs, so it cannot be closed or reused under the caller.
#pragma once

#include "http/reply.h"

namespace http {

// The connected socket that req arrived on, or -1 when none is found. Must be called on the
// thread that runs the handler, while it runs.
int FindRequestSocket(const Request& req);

// True once the peer has closed its side of socket (or the socket failed). Does not block, and
// leaves pending request bytes (a pipelined next request) unread.
bool PeerClosed(int socket);

}  // namespace http
