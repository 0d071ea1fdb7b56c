#pragma once

#include <libpq-fe.h>

#include <string>

namespace zelq {

// What a failed libpq call reports: the server's message without its severity label when the
// server sent one, otherwise the client library's own text; and the SQLSTATE, if any.
struct pq_failure {
    std::string message;
    std::string sqlstate;
};

// `result` may be null (the call returned no result at all).
pq_failure describe_failure(const PGconn* conn, const PGresult* result);

}  // namespace zelq
