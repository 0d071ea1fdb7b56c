#include "streamrail_error.h"

#include "pq_handles.h"

#include <utility>

namespace zelq::streamrail {

StreamrailError::StreamrailError(ErrorKind kind, const std::string& message, std::string sqlstate)
    : std::runtime_error(message), kind_(kind), sqlstate_(std::move(sqlstate)) {}

StreamrailError database_error(const PGconn* conn, const PGresult* result) {
    std::string message = error_text(conn, result);
    if (message.empty()) {
        message = "libpq: unknown error";
    }
    return StreamrailError(ErrorKind::database, message, sqlstate_of(result));
}

}  // namespace zelq::streamrail
