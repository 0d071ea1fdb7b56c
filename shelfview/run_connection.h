#pragma once

#include "pq_handles.h"
#include "server_login.h"

#include <stdexcept>
#include <string>

namespace zelq::shelfview {

// A connection that a background run could not open; the text is the client library's.
class RunConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens an autocommit connection to `database` without a connect time limit, from keyword
// parameters (never a formatted string). Throws RunConnectionError.
PgConnPtr open_run_connection(const server_login& login, const std::string& database);

// Closes `conn` (when open); a failure of the close is ignored.
void close_run_connection(PgConnPtr& conn) noexcept;

}  // namespace zelq::shelfview
