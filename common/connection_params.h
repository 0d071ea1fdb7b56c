#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelq {

// Where and as whom a client connection logs in: the one login value of every library and window.
// `password` may hold a secret: never print or log it.
struct connection_params {
    std::string host = "localhost";
    int port = 22400;
    std::string user = "postgres";
    std::string password;  // empty: libpq's own sources apply (PGPASSWORD, the password file)
    std::string database = "postgres";
    // Seconds a connect may take; below 1 counts as 1 (libpq reads 0 as "wait for ever").
    int connect_timeout_seconds = 10;
    // TCP keepalives and a user timeout, so that a statement on a peer that vanished without
    // closing the connection fails within about a minute instead of hanging.
    bool keepalives = true;
    // Further libpq keywords (sslmode, application_name, options ...), in order; they win over
    // the fields above except host, port, user, password and dbname.
    std::vector<std::pair<std::string, std::string>> extra;
};

// A copy of `params` naming another database.
connection_params with_database(connection_params params, std::string database);

}  // namespace zelq
