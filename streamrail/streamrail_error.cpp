/*
 * Builds StreamrailError values: the constructor keeps the kind beside the base Error's message
 * and SQLSTATE, and both database_error overloads end in the ServerError conversion.
 */
#include "streamrail_error.h"

#include "pq_statement.h"

#include <utility>

namespace zelq::streamrail {

StreamrailError::StreamrailError(ErrorKind kind, const std::string& message, std::string sqlstate)
    : Error(message, std::move(sqlstate)), kind_(kind) {}

StreamrailError database_error(const PGconn* conn, const PGresult* result) {
    return database_error(server_error(conn, result));
}

StreamrailError database_error(const ServerError& failure) {
    // streamrail shows the server's whole report, not only the primary message.
    const std::string& report = failure.report();
    // An empty report falls back to a fixed libpq text, so what() is never empty.
    return StreamrailError(ErrorKind::database, report.empty() ? "libpq: unknown error" : report, failure.sqlstate());
}

}  // namespace zelq::streamrail
