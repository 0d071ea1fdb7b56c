/*
 * Wraps libpq's COPY protocol and transaction control for streamrail's readers and writers. Each
 * failing path still reads all pending results before throwing, so the connection can take its
 * next command. CopyInStream and TransactionScope end in failure from their destructors unless
 * finish() or commit() ran.
 */
#include "pq_copy.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace zelq::streamrail::detail {

namespace {

constexpr const char* SAVEPOINT_NAME = "streamrail_all_or_nothing";
// Largest COPY message handed to libpq at once (its size argument is an int).
constexpr std::size_t MAX_PUT = std::size_t{1} << 30;

// PQgetResult returns null once the command is fully done; clearing each result until then leaves
// the connection idle.
void drain_results(PGconn* conn) noexcept {
    while (PGresult* result = PQgetResult(conn)) {
        PQclear(result);
    }
}

// Collects the results that follow a COPY; throws for the first failed one.
void finish_results(PGconn* conn) {
    // Only the first failure is kept and thrown, but the loop runs to the end so no result stays
    // pending.
    PgResultPtr failure;
    while (PGresult* raw = PQgetResult(conn)) {
        PgResultPtr result(raw);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COPY_OUT) {
            // The COPY is not over yet; only a broken protocol state gets here.
            discard_copy_out(conn);
            continue;
        }
        if (status == PGRES_COPY_IN) {
            // Passing an error message to PQputCopyEnd makes the server fail that COPY, so nothing
            // of it is stored.
            PQputCopyEnd(conn, "COPY abandoned");
            continue;
        }
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) {
            failure = std::move(result);
        }
    }
    if (failure) {
        throw database_error(conn, failure.get());
    }
    // Catches a connection that was lost without a failed result, which would otherwise pass as
    // success.
    if (PQstatus(conn) != CONNECTION_OK) {
        throw database_error(conn, nullptr);
    }
}

}  // namespace

std::string copy_from_stdin_sql(std::string_view table, const std::vector<std::string>& columns,
                                std::string_view format) {
    std::string sql = "COPY " + quote_identifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i > 0 ? ", " : "") + quote_identifier(columns[i]);
    }
    sql += ") FROM STDIN WITH (FORMAT ";
    sql += format;
    sql += ")";
    return sql;
}

PgResultPtr exec_checked(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw database_error(conn, result.get());
    }
    return result;
}

void begin_copy_out(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_OUT) {
        StreamrailError error = database_error(conn, result.get());
        result.reset();
        drain_results(conn);
        throw error;
    }
}

void end_copy_out(PGconn* conn) {
    finish_results(conn);
}

void discard_copy_out(PGconn* conn) noexcept {
    for (;;) {
        char* raw = nullptr;
        // This is a blocking read. A negative size means the COPY ended (-1) or failed (-2);
        // either way the loop stops after freeing any buffer.
        const int size = PQgetCopyData(conn, &raw, 0);
        if (raw != nullptr) {
            PQfreemem(raw);
        }
        if (size < 0) {
            break;
        }
    }
    drain_results(conn);
}

CopyInStream::CopyInStream(PGconn* conn, const std::string& sql) : conn_(conn) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
        open_ = false;
        StreamrailError error = database_error(conn, result.get());
        result.reset();
        drain_results(conn);
        throw error;
    }
}

CopyInStream::~CopyInStream() {
    if (open_) {
        abort("COPY abandoned by the client");
    }
}

void CopyInStream::put(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t piece = std::min(size, MAX_PUT);
        if (PQputCopyData(conn_, data, static_cast<int>(piece)) != 1) {
            throw database_error(conn_, nullptr);
        }
        data += piece;
        size -= piece;
    }
}

void CopyInStream::finish() {
    // Cleared first so a throwing finish() is not followed by an abort from the destructor.
    open_ = false;
    if (PQputCopyEnd(conn_, nullptr) != 1) {
        StreamrailError error = database_error(conn_, nullptr);
        drain_results(conn_);
        throw error;
    }
    finish_results(conn_);
}

void CopyInStream::abort(const std::string& reason) noexcept {
    open_ = false;
    PQputCopyEnd(conn_, reason.c_str());
    drain_results(conn_);
}

TransactionScope::TransactionScope(PGconn* conn) : conn_(conn) {
    // A non-idle status means the caller is inside a transaction block, where BEGIN would not
    // nest, so a savepoint bounds the unit instead.
    savepoint_ = PQtransactionStatus(conn) != PQTRANS_IDLE;
    exec_checked(conn, savepoint_ ? std::string("SAVEPOINT ") + SAVEPOINT_NAME : std::string("BEGIN"));
}

TransactionScope::~TransactionScope() {
    if (!open_) {
        return;
    }
    try {
        if (savepoint_) {
            // Rolling back to the savepoint and then releasing it undoes the unit. The caller's
            // transaction stays open and is left without the savepoint.
            exec_checked(conn_, std::string("ROLLBACK TO SAVEPOINT ") + SAVEPOINT_NAME);
            exec_checked(conn_, std::string("RELEASE SAVEPOINT ") + SAVEPOINT_NAME);
        } else if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            exec_checked(conn_, "ROLLBACK");
        }
    } catch (...) {
        // The original failure is what the caller must see; a lost connection ends the
        // transaction on the server anyway.
    }
}

void TransactionScope::commit() {
    open_ = false;
    if (savepoint_) {
        try {
            exec_checked(conn_, std::string("RELEASE SAVEPOINT ") + SAVEPOINT_NAME);
        } catch (...) {
            open_ = true;  // let the destructor roll back to the savepoint
            throw;
        }
    } else {
        // A failed COMMIT ends the transaction on the server (rolled back).
        PgResultPtr result = exec_checked(conn_, "COMMIT");
        // PostgreSQL answers COMMIT of an aborted transaction with the status ROLLBACK instead of
        // an error, so that case is turned into an exception here.
        if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
            throw StreamrailError(ErrorKind::database, "COMMIT: the transaction was rolled back");
        }
    }
}

}  // namespace zelq::streamrail::detail
