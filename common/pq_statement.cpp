/*
 * Runs statements on a connection the caller owns and turns every non-success status into
 * ServerError. run_statement uses the extended protocol with text parameters. run_script uses the
 * simple protocol and refuses COPY through abandon_copy. StatementCanceller takes libpq's cancel
 * object at construction so that cancel() can later run on another thread. TransactionScope
 * chooses BEGIN or a savepoint from the transaction status it finds; its destructor rolls back
 * unless commit() cleared open_.
 */
#include "pq_statement.h"

#include "pq_copy.h"

#include <array>
#include <string_view>

namespace zelq {

namespace {

constexpr const char* SAVEPOINT_NAME = "zelq_all_or_nothing";

// PQresultStatus of a null result is PGRES_FATAL_ERROR, so a missing result throws too.
void check_result(PGconn* conn, const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw server_error(conn, result);
    }
}

}  // namespace

// The ServerError carries the primary message for display, the SQLSTATE, and the full report.
// Without a primary field, the report doubles as the message.
ServerError server_error(const PGconn* conn, const PGresult* result) {
    std::string sqlstate = sqlstate_of(result);
    std::string report = error_text(conn, result);
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary != nullptr && primary[0] != '\0') {
            return ServerError(primary, std::move(sqlstate), std::move(report));
        }
    }
    std::string message = report;
    if (message.empty()) {
        // libpq's own word for a missing connection ("connection pointer is NULL").
        message = PQerrorMessage(conn);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
    }
    return ServerError(message, std::move(sqlstate), std::move(report));
}

PgResultPtr run_statement(PGconn* conn, const std::string& sql, const std::vector<statement_parameter>& parameters) {
    std::vector<const char*> values;
    std::vector<Oid> types;
    values.reserve(parameters.size());
    types.reserve(parameters.size());
    for (const statement_parameter& parameter : parameters) {
        // A disengaged text becomes a null pointer, which libpq sends as SQL NULL. The pointers
        // point into parameters, which outlives the call.
        values.push_back(parameter.text ? parameter.text->c_str() : nullptr);
        types.push_back(parameter.type);
    }
    // Null lengths and formats mark every parameter as text, and the final 0 asks for text
    // results.
    PgResultPtr result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), types.data(), values.data(),
                                    nullptr, nullptr, 0));
    check_result(conn, result.get());
    return result;
}

PgResultPtr run_script(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // The result is freed before abandon_copy, which then collects only the pending results.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        result.reset();
        abandon_copy(conn, status, "COPY FROM STDIN is not served here");
        throw CopyRefused();
    }
    // An empty text is returned as its PGRES_EMPTY_QUERY result instead of being rejected by
    // check_result.
    if (status != PGRES_EMPTY_QUERY) {
        check_result(conn, result.get());
    }
    return result;
}

std::string first_value(const PGresult* result) {
    if (PQntuples(result) < 1 || PQnfields(result) < 1 || PQgetisnull(result, 0, 0)) {
        return {};
    }
    return PQgetvalue(result, 0, 0);
}

// PQgetCancel runs on the constructing thread. Later, cancel() uses only this copy, which is what
// lets it be called from another thread.
StatementCanceller::StatementCanceller(PGconn* conn) : cancel_(conn != nullptr ? PQgetCancel(conn) : nullptr) {}

bool StatementCanceller::cancel(std::string* failure) const noexcept {
    if (!cancel_) {
        if (failure != nullptr) {
            *failure = "connection pointer is NULL";
        }
        return false;
    }
    // PQcancel writes its failure reason here. Zero-initialising the buffer keeps it terminated.
    std::array<char, 256> reason{};
    if (PQcancel(cancel_.get(), reason.data(), static_cast<int>(reason.size())) != 1) {
        if (failure != nullptr) {
            *failure = reason.data();
        }
        return false;
    }
    return true;
}

bool cancel_running_statement(PGconn* conn, std::string* failure) {
    return StatementCanceller(conn).cancel(failure);
}

TransactionScope::TransactionScope(PGconn* conn) : conn_(conn) {
    // Example: inside an open BEGIN the status is PQTRANS_INTRANS, so a savepoint is taken; on an
    // idle autocommit connection a real BEGIN starts.
    savepoint_ = PQtransactionStatus(conn) != PQTRANS_IDLE;
    run_script(conn, savepoint_ ? std::string("SAVEPOINT ") + SAVEPOINT_NAME : std::string("BEGIN"));
}

TransactionScope::~TransactionScope() {
    if (!open_) {
        return;
    }
    try {
        if (savepoint_) {
            // ROLLBACK TO keeps the savepoint, so RELEASE follows to leave the outer transaction
            // as it was found.
            run_script(conn_, std::string("ROLLBACK TO SAVEPOINT ") + SAVEPOINT_NAME);
            run_script(conn_, std::string("RELEASE SAVEPOINT ") + SAVEPOINT_NAME);
        } else if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            run_script(conn_, "ROLLBACK");
        }
    } catch (...) {
        // The original failure is what the caller must see; a lost connection ends the
        // transaction on the server anyway.
    }
}

void TransactionScope::commit() {
    // Cleared before COMMIT runs, so the destructor does not roll back after a COMMIT that failed.
    open_ = false;
    if (savepoint_) {
        try {
            run_script(conn_, std::string("RELEASE SAVEPOINT ") + SAVEPOINT_NAME);
        } catch (...) {
            open_ = true;  // let the destructor roll back to the savepoint
            throw;
        }
    } else {
        // A failed COMMIT ends the transaction on the server (rolled back).
        PgResultPtr result = run_script(conn_, "COMMIT");
        // COMMIT of a transaction that had already failed succeeds at the protocol level but
        // reports ROLLBACK as its command tag. That case is turned into an error here.
        if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
            const std::string text = "COMMIT: the transaction was rolled back";
            throw ServerError(text, {}, text);
        }
    }
}

}  // namespace zelq
