#pragma once

#include "hostlink_errors.h"
#include "pq_handles.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Running one statement on a client connection inside hostlink, and turning its failure into
// the operation's error.
namespace zelq::hostlink_detail {

// A failed statement: the server's message (or the client library's) and the SQLSTATE.
class StatementFailure : public std::runtime_error {
public:
    StatementFailure(const std::string& message, std::string sqlstate)
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    std::string sqlstate_;
};

// Sends `sql` with text parameters ($1, $2, ...; none when `params` is empty); returns the
// result or throws StatementFailure.
PgResultPtr run_statement(PGconn* conn, const std::string& sql, const std::vector<std::string>& params = {});

// The first column of the first row, or "" when there is none or it is NULL.
std::string first_value(const PGresult* result);

// Runs `body`; a StatementFailure in it becomes DatabaseError(prefix + its message).
template <class Body>
auto with_prefix(std::string_view prefix, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const StatementFailure& failure) {
        throw DatabaseError(std::string(prefix) + failure.what(), failure.sqlstate());
    }
}

}  // namespace zelq::hostlink_detail
