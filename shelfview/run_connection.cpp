/*
 * Opens a libpq connection from a server login and database name. It passes them as
 * null-terminated key/value arrays, adds the password only when set, and throws RunConnectionError
 * if the connection is not OK.
 */
#include "run_connection.h"

#include "pq_statement.h"

#include <vector>

namespace zelq::shelfview {

PgConnPtr open_run_connection(const server_login& login, const std::string& database) {
    // The port text must outlive the PQconnectdbParams call, since values points into it.
    const std::string port_text = std::to_string(login.port);
    std::vector<const char*> keys = {"host", "port", "user", "dbname"};
    std::vector<const char*> values = {login.host.c_str(), port_text.c_str(), login.user.c_str(), database.c_str()};
    if (login.password) {
        keys.push_back("password");
        values.push_back(login.password->c_str());
    }
    // The arrays end with nullptr, as PQconnectdbParams requires.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PgConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw RunConnectionError(server_error(conn.get(), nullptr).what());
    }
    return conn;
}

void close_run_connection(PgConnPtr& conn) noexcept {
    conn.reset();
}

}  // namespace zelq::shelfview
