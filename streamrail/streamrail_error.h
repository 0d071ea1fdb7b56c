#pragma once

#include "zelq_error.h"

#include <libpq-fe.h>

#include <string>

namespace zelq::streamrail {

// What kind of failure a StreamrailError reports.
enum class ErrorKind {
    database,       // the server or the client library refused (message unchanged, SQLSTATE kept)
    invalid_value,  // an argument or a received stream that is not what it must be
    key,            // an unknown value type
    runtime,        // files, archives, missing optional libraries
};

// The one exception type of streamrail. what() is the message the caller shows.
class StreamrailError : public Error {
public:
    StreamrailError(ErrorKind kind, const std::string& message, std::string sqlstate = {});

    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// The error of a failed libpq call: the server's text of `result` (else the connection's)
// with its SQLSTATE. `result` may be null.
StreamrailError database_error(const PGconn* conn, const PGresult* result);
// The same for a failure of the statement layer.
StreamrailError database_error(const ServerError& failure);

// Runs `body`; a failure of the statement layer in it becomes a database StreamrailError.
template <class Body>
auto with_database_errors(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const ServerError& failure) {
        throw database_error(failure);
    }
}

}  // namespace zelq::streamrail
