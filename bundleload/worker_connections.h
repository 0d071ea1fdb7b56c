#pragma once

#include "pq_handles.h"

#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The import's work that runs on the workers' own connections (opened from worker_dsn): the
// connection itself, and a set of independent statements spread over a few of them.
namespace zelq::bundleload {

// Where the workers connect and how many of them run at once; none means all work runs on the
// caller's connection.
struct worker_links {
    std::string dsn;  // holds a password: never printed, logged or stored beyond the import
    std::size_t count = 0;
};

// A new autocommit connection from a libpq connection string. The string is parsed here first,
// so a malformed one gives a fixed text instead of libpq's, which may quote it; the password is
// scrubbed from the server's error text. Throws ImportError.
zelq::PgConnPtr open_worker_connection(const std::string& dsn);

// Runs the jobs on up to links.count connections of their own, in list order as connections
// become free, and returns each job's failure text (nullopt when it succeeded) at its place.
// Jobs left because no connection could be opened run afterwards on `fallback`, in order; with
// no links at all every job runs there. The jobs must not depend on each other's order.
std::vector<std::optional<std::string>> run_on_worker_connections(
    PGconn* fallback, const worker_links* links, const std::vector<std::function<void(PGconn*)>>& jobs);

}  // namespace zelq::bundleload
