#pragma once

#include "connection_params.h"
#include "test_server.h"

#include <libpq-fe.h>

#include <string>

// Small helpers shared by the helmframe tests.
namespace zelq::helmframe::tests {

// The login record of the test cluster (database "postgres").
inline zelq::connection_params test_login() {
    const auto& server = zelq::testing::test_server();
    zelq::connection_params params;
    params.host = server.host;
    params.port = server.port;
    params.user = server.user;
    params.password = server.password;
    params.database = "postgres";
    return params;
}

// Whether a database of exactly that name exists on the test cluster.
inline bool database_exists(const std::string& name) {
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    return PQntuples(
               zelq::testing::exec_params(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name}).get()) >
           0;
}

// The client sessions on `database`. A closed connection's backend stays listed until it has
// ended, a little after the close.
inline int client_sessions(const std::string& database) {
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    const PgResultPtr count = zelq::testing::exec_params(
        admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND backend_type = 'client backend'",
        {database});
    return std::stoi(PQgetvalue(count.get(), 0, 0));
}

// Whether a client connection still answers.
inline bool alive(PGconn* conn) {
    PgResultPtr result(PQexec(conn, "SELECT 1"));
    return PQresultStatus(result.get()) == PGRES_TUPLES_OK;
}

// A port on the loopback address where nothing listens.
int unused_port();

}  // namespace zelq::helmframe::tests
