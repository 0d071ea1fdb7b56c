/*
 * Builds a pq_failure using the same choice as server_error: the server's primary message when
 * there is one, otherwise the trimmed error text of the result or connection, otherwise libpq's
 * raw connection message stripped of trailing newlines and spaces.
 */
#include "pq_failure.h"

#include "pq_handles.h"

namespace zelq {

pq_failure describe_failure(const PGconn* conn, const PGresult* result) {
    pq_failure failure;
    failure.sqlstate = sqlstate_of(result);
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary != nullptr && primary[0] != '\0') {
            failure.message = primary;
            return failure;
        }
    }
    failure.message = error_text(conn, result);
    if (failure.message.empty()) {
        // libpq's own word for a missing connection ("connection pointer is NULL").
        std::string text = PQerrorMessage(conn);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        failure.message = text;
    }
    return failure;
}

}  // namespace zelq
