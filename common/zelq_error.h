#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The one error model of all libraries: each library throws one type derived from Error, and a
// caller tells a server failure (SQLSTATE present) from a file, package or argument failure.
namespace zelq {

// Base of every library's exception. what() is the message the user sees.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string sqlstate = {})
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}

    // The server's SQLSTATE when the server refused something, empty otherwise.
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    bool from_server() const noexcept { return !sqlstate_.empty(); }

private:
    std::string sqlstate_;
};

// A statement that the server or the client library refused, as the statement layer raises it
// (libraries turn it into their own type at their boundary). what() is the server's primary
// message (else the client library's text); report() is the whole error text of the result
// (severity label and detail lines included), else the connection's.
class ServerError : public Error {
public:
    ServerError(const std::string& message, std::string sqlstate, std::string report)
        : Error(message, std::move(sqlstate)), report_(std::move(report)) {}

    const std::string& report() const noexcept { return report_; }

private:
    std::string report_;
};

}  // namespace zelq
