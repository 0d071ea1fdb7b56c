#pragma once

#include "pq_handles.h"
#include "zelq_error.h"

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

// The one way every library runs a statement on a libpq connection that the caller owns (used
// by one thread at a time). Each failure is a ServerError with the SQLSTATE and the server's
// primary message; the library adds its own prefix or type at its boundary.
namespace zelq {

// The error of a failed libpq call. `result` may be null (no result, or a connection failure).
ServerError server_error(const PGconn* conn, const PGresult* result);

// A bound statement parameter: its text (nullopt for NULL) and its type (0: the server infers).
struct statement_parameter {
    statement_parameter(std::string value) : text(std::move(value)) {}
    statement_parameter(const char* value) : text(std::string(value)) {}
    statement_parameter(std::optional<std::string> value, Oid value_type) : text(std::move(value)), type(value_type) {}

    std::optional<std::string> text;
    Oid type = 0;
};

// Sends `sql` with its parameters ($1, $2, ...) and returns the result of a statement that
// succeeded, with or without rows. Throws ServerError for every other outcome, also when
// `conn` is null.
PgResultPtr run_statement(PGconn* conn, const std::string& sql,
                          const std::vector<statement_parameter>& parameters = {});

// A COPY that run_script was asked to run; the COPY has been ended and nothing of it stored.
class CopyRefused : public ServerError {
public:
    CopyRefused() : ServerError(TEXT, {}, TEXT) {}
    static constexpr const char* TEXT = "COPY is not served by run_script";
};

// Sends a text that may hold several statements (no parameters; the simple protocol) and returns
// the last result (also an empty one, PGRES_EMPTY_QUERY). Throws ServerError, or CopyRefused
// for a COPY (the connection is ready for the next statement afterwards).
PgResultPtr run_script(PGconn* conn, const std::string& sql);

// The first column of the first row, or "" when there is none or it is NULL.
std::string first_value(const PGresult* result);

// Cancels the statements of one connection. Made on the thread that uses the connection (best
// right after connecting); cancel() may then be called from any thread, also while a statement
// runs. The connection stays usable: the cancelled statement fails with SQLSTATE 57014.
class StatementCanceller {
public:
    explicit StatementCanceller(PGconn* conn);

    // Asks the server to cancel the statement running now (nothing when none runs). Returns
    // false, with the reason in `failure` when given, when the request could not be sent.
    bool cancel(std::string* failure = nullptr) const noexcept;

private:
    PgCancelPtr cancel_;
};

// StatementCanceller(conn).cancel(failure), for a caller on the connection's own thread.
bool cancel_running_statement(PGconn* conn, std::string* failure = nullptr);

// One all-or-nothing unit on the caller's autocommit connection: BEGIN ... COMMIT, or a
// savepoint when the caller already holds a transaction block open. Rolled back by the
// destructor unless commit() succeeded; the connection is left as it was found.
class TransactionScope {
public:
    explicit TransactionScope(PGconn* conn);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    void commit();

private:
    PGconn* conn_;
    bool savepoint_ = false;
    bool open_ = true;
};

}  // namespace zelq
