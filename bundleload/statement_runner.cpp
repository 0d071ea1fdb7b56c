/*
 * Thin wrappers over the shared connection helpers used by the import code. Each one rejects a
 * null connection with a "connection already closed" message before doing anything else, and
 * run_statement and copy_in pass their work through with_database_errors.
 */
#include "statement_runner.h"

#include <exception>

namespace zelq::bundleload {

namespace {
constexpr const char* CONNECTION_CLOSED = "connection already closed";
}  // namespace

DatabaseError database_error(const zelq::ServerError& failure) {
    // A server error with an empty message gets a generic one, and its SQLSTATE is kept.
    const std::string message = failure.what();
    return DatabaseError(message.empty() ? std::string("unknown database error") : message, failure.sqlstate());
}

void require_open_connection(PGconn* conn) {
    if (conn == nullptr)
        throw ImportError(CONNECTION_CLOSED);
    if (PQstatus(conn) != CONNECTION_OK) {
        throw ImportError(std::string(CONNECTION_CLOSED) + ": " + zelq::error_text(conn, nullptr));
    }
}

bool connection_stands(PGconn* conn, std::string* failure) {
    // A null connection or a bad status fails at once without a query. A probe that throws while
    // the status is still OK still counts as standing, so only a change in status means the
    // connection is lost; failure is filled in only when the caller passes one.
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK)
        return false;
    try {
        run_statement(conn, "SELECT 1");
    } catch (const std::exception& error) {
        if (PQstatus(conn) == CONNECTION_OK)
            return true;
        if (failure != nullptr)
            *failure = error.what();
        return false;
    }
    return true;
}

zelq::PgResultPtr run_statement(PGconn* conn, const std::string& sql,
                                const std::vector<statement_parameter>& parameters) {
    if (conn == nullptr)
        throw DatabaseError(CONNECTION_CLOSED);
    return with_database_errors([&] { return zelq::run_statement(conn, sql, parameters); });
}

void copy_in(PGconn* conn, const std::string& sql, std::string_view data) {
    if (conn == nullptr)
        throw DatabaseError(CONNECTION_CLOSED);
    with_database_errors([&] { zelq::copy_in(conn, sql, data); });
}

}  // namespace zelq::bundleload
