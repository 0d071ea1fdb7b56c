#pragma once

#include "import_records.h"
#include "pq_handles.h"

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Running the fixed statements of the time-series import on a caller's connection.
namespace bundleload {

// A statement that the server or the client library refused; what() is the server's
// primary message (or the client library's text), sqlstate() its SQLSTATE when known.
class StatementError : public ImportError {
public:
    StatementError(const std::string& message, std::string sqlstate)
        : ImportError(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const { return sqlstate_; }

private:
    std::string sqlstate_;
};

// A bound statement parameter: its text (nullopt for NULL) and its type (0: server infers).
struct statement_parameter {
    std::optional<std::string> text;
    Oid type = 0;
};

// Throws ImportError when `conn` is null or no longer connected.
void require_open_connection(PGconn* conn);

// Runs `sql` with the parameters; returns the result of a statement that succeeded (with or
// without rows) and throws StatementError for every other outcome.
zelq::PgResultPtr run_statement(PGconn* conn, const std::string& sql,
                                const std::vector<statement_parameter>& parameters = {});

// The primary message of a failed result, else the connection's error text.
std::string primary_error_text(PGconn* conn, const PGresult* result);

}  // namespace bundleload

namespace bundleload {

// Runs one COPY ... FROM STDIN statement and sends `data` as its whole content. Throws
// StatementError when the server refuses the statement or the data.
void copy_in(PGconn* conn, const std::string& sql, std::string_view data);

}  // namespace bundleload
