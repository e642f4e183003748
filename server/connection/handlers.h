// The endpoints where a connection begins (test, connect) and the database check.
#pragma once

#include "http/reply.h"

namespace connection {

// POST /api/test-connection: opens a handle of its own, pings it, reads the server version,
// saves the profile when a nickname is given, and closes everything again.
void HandleTestConnection(const http::Request& req, http::Response& res);
// POST /api/connect: sets the session cookie, opens the pool of the DSN (which takes over any
// tunnel), saves the profile, and answers the encoded DSN.
void HandleConnectDatabase(const http::Request& req, http::Response& res);
// POST /api/use-database: the preamble for the request's database, then a ping (not for SQLite).
void HandleUseDatabase(const http::Request& req, http::Response& res);

}  // namespace connection
