#pragma once

#include "import_errors.h"
#include "pq_copy.h"
#include "pq_statement.h"

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

// bundleload's boundary over the statement layer: every failed statement becomes a
// DatabaseError with the server's primary message and its SQLSTATE.
namespace zelq::bundleload {

using zelq::statement_parameter;

// The DatabaseError of a failed statement (the primary message, else the client library's).
DatabaseError database_error(const zelq::ServerError& failure);

// Runs `body`; a failure of the statement layer in it becomes database_error(failure).
template <class Body>
auto with_database_errors(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const zelq::ServerError& failure) {
        throw database_error(failure);
    }
}

// Throws ImportError when `conn` is null or no longer connected.
void require_open_connection(PGconn* conn);

// Whether `conn` still reaches its server, asked of the server: an idle connection whose session
// was ended still reports CONNECTION_OK. When it does not, `failure` (if given) gets the text.
// Not for a connection that another thread is using.
bool connection_stands(PGconn* conn, std::string* failure = nullptr);

// zelq::run_statement with this library's errors ("connection already closed" for no connection).
zelq::PgResultPtr run_statement(PGconn* conn, const std::string& sql,
                                const std::vector<statement_parameter>& parameters = {});

// zelq::copy_in with this library's errors: one COPY ... FROM STDIN with `data` as its content.
void copy_in(PGconn* conn, const std::string& sql, std::string_view data);

}  // namespace zelq::bundleload
