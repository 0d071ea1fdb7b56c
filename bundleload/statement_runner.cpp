#include "statement_runner.h"

#include <algorithm>

namespace bundleload {

void require_open_connection(PGconn* conn) {
    if (conn == nullptr)
        throw ImportError("connection already closed");
    if (PQstatus(conn) != CONNECTION_OK) {
        throw ImportError("connection already closed: " + zelq::error_text(conn, nullptr));
    }
}

std::string primary_error_text(PGconn* conn, const PGresult* result) {
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary != nullptr && primary[0] != '\0')
            return primary;
    }
    std::string text = zelq::error_text(conn, result);
    return text.empty() ? std::string("unknown database error") : text;
}

zelq::PgResultPtr run_statement(PGconn* conn, const std::string& sql,
                                const std::vector<statement_parameter>& parameters) {
    if (conn == nullptr)
        throw StatementError("connection already closed", {});
    std::vector<const char*> values;
    std::vector<Oid> types;
    values.reserve(parameters.size());
    types.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        values.push_back(parameter.text ? parameter.text->c_str() : nullptr);
        types.push_back(parameter.type);
    }
    zelq::PgResultPtr result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), types.data(),
                                          values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StatementError(primary_error_text(conn, result.get()), zelq::sqlstate_of(result.get()));
    }
    return result;
}

void copy_in(PGconn* conn, const std::string& sql, std::string_view data) {
    if (conn == nullptr)
        throw StatementError("connection already closed", {});
    zelq::PgResultPtr start(PQexec(conn, sql.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
        throw StatementError(primary_error_text(conn, start.get()), zelq::sqlstate_of(start.get()));
    }
    constexpr std::size_t block = 1 << 20;
    bool sent = true;
    for (std::size_t offset = 0; sent && offset < data.size(); offset += block) {
        const std::size_t size = std::min(block, data.size() - offset);
        sent = PQputCopyData(conn, data.data() + offset, static_cast<int>(size)) == 1;
    }
    if (sent) {
        sent = PQputCopyEnd(conn, nullptr) == 1;
    } else {
        PQputCopyEnd(conn, "client failed to send data");
    }
    std::optional<StatementError> failure;
    // Drain every result so the connection is ready for the next statement.
    while (PGresult* raw = PQgetResult(conn)) {
        zelq::PgResultPtr result(raw);
        if (!failure && PQresultStatus(raw) != PGRES_COMMAND_OK) {
            failure.emplace(primary_error_text(conn, raw), zelq::sqlstate_of(raw));
        }
    }
    if (failure)
        throw *failure;
    if (!sent)
        throw StatementError(primary_error_text(conn, nullptr), {});
}

}  // namespace bundleload
