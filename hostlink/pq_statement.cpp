/*
 * Runs one parameterised statement through libpq and wraps its result in PgResultPtr. Any status
 * other than rows returned or command done becomes a StatementFailure carrying the message and
 * SQLSTATE from describe_failure. first_value reads a single cell from such a result.
 */
#include "pq_statement.h"

#include "pq_failure.h"

namespace zelq::hostlink_detail {

PgResultPtr run_statement(PGconn* conn, const std::string& sql, const std::vector<std::string>& params) {
    // The pointers borrow from params, which outlives the call. Parameter types are left to the
    // server, and parameters and results are both in text format.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params) {
        values.push_back(param.c_str());
    }
    PgResultPtr result(
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // The failure is described while result is still held, so its details can come from the
        // result as well as from conn.
        pq_failure failure = describe_failure(conn, result.get());
        throw StatementFailure(failure.message, failure.sqlstate);
    }
    return result;
}

std::string first_value(const PGresult* result) {
    // An empty string covers no rows, no columns and NULL, so callers cannot tell these apart from
    // an empty value.
    if (PQntuples(result) < 1 || PQnfields(result) < 1 || PQgetisnull(result, 0, 0)) {
        return {};
    }
    return PQgetvalue(result, 0, 0);
}

}  // namespace zelq::hostlink_detail
