#pragma once

#include <libpq-fe.h>

#include <stdexcept>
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
class StreamrailError : public std::runtime_error {
public:
    StreamrailError(ErrorKind kind, const std::string& message, std::string sqlstate = {});

    ErrorKind kind() const noexcept { return kind_; }
    // The server's SQLSTATE of a database error, empty when there is none.
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    ErrorKind kind_;
    std::string sqlstate_;
};

// The error of a failed libpq call: the server's text of `result` (else the connection's)
// with its SQLSTATE. `result` may be null.
StreamrailError database_error(const PGconn* conn, const PGresult* result);

}  // namespace zelq::streamrail
