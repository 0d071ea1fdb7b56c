// Server administration operations of PostgreSQLConnection.
#include "server_administration.h"
#include "error_prefix.h"
#include "hostlink_texts.h"
#include "line_sink.h"
#include "postgresql_connection.h"

namespace zelq::hostlink {

using detail::with_prefix;

namespace {

// Only existence matters; the name is bound as $1.
constexpr const char* kExistsQuery = "SELECT 1 FROM pg_database WHERE datname = $1";
// Template databases are left out of the list.
constexpr const char* kListQuery =
    "SELECT datname FROM pg_database\n"
    "WHERE datistemplate = false\n"
    "ORDER BY datname";
// Only client sessions: background workers attached to a database (TimescaleDB's job scheduler,
// parallel query workers) are not sessions, and ending the scheduler would stop its jobs.
constexpr const char* kConnectionsQuery =
    "SELECT pid, usename, application_name, client_addr, state\n"
    "FROM pg_stat_activity\n"
    "WHERE datname = $1\n"
    "AND pid != pg_backend_pid()\n"
    "AND backend_type = 'client backend'\n"
    "ORDER BY pid";
// Each row holds pg_terminate_backend's boolean for one session; callers count the rows that are
// 't'.
constexpr const char* kTerminateQuery =
    "SELECT pg_terminate_backend(pid)\n"
    "FROM pg_stat_activity\n"
    "WHERE datname = $1\n"
    "AND pid != pg_backend_pid()\n"
    "AND backend_type = 'client backend'";

// Shown for a session whose client_addr is NULL.
constexpr const char* kLoopbackHost = "localhost";
constexpr const char* kNotAvailable = "N/A";
// A NULL cell and an empty cell both give the fallback.
std::string text_or(const PGresult* result, int row, int column, const char* fallback) {
    if (PQgetisnull(result, row, column) || PQgetlength(result, row, column) == 0) {
        return fallback;
    }
    return PQgetvalue(result, row, column);
}

void print_line(const std::string& line) {
    zelq::print_output_line(line);
}

}  // namespace

bool database_exists(PGconn* admin, const std::string& name) {
    // The server cuts longer names to this length when it compares them, so such a name would
    // match another database; no database bears it.
    if (name.size() > PostgreSQLConnection::MAX_IDENTIFIER_BYTES) {
        return false;
    }
    // A failing statement throws StatementFailure; callers wrap the call in with_prefix to turn it
    // into a DatabaseError.
    return PQntuples(run_statement(admin, kExistsQuery, {name}).get()) > 0;
}

// Both names are quoted as identifiers, because CREATE DATABASE cannot take them as bound
// parameters.
void create_database_from_template(PGconn* admin, const std::string& name, const std::string& template_name) {
    run_statement(admin, "CREATE DATABASE " + quote_identifier(name) + " TEMPLATE " + quote_identifier(template_name));
}

// Opens its own connection to the new database and calls install_policies() there. Cancellation is
// rethrown, while any other failure comes back as an outcome kind with its message instead of an
// exception.
policies_outcome install_policies(const zelq::connection_params& login, const std::string& database,
                                  zelq::CancelGroup* group) {
    zelq::GroupConnection conn;
    try {
        conn = zelq::open_connection(zelq::with_database(login, database), group);
    } catch (const zelq::CancelledError&) {
        throw;
    } catch (const std::exception& failure) {
        return {policies_outcome::kind::connect_failed, failure.what()};
    }
    try {
        run_script(conn.get(), "SELECT install_policies();");
    } catch (const std::exception& failure) {
        // If the statement failed because the group was cancelled, cancellation is thrown instead
        // of a statement failure.
        zelq::throw_if_cancelled(group);
        return {policies_outcome::kind::statement_failed, failure.what()};
    }
    return {};
}

// Takes neither the lock nor the connection check. Every caller in this file already holds
// connection_lock and has called require_connection.
bool PostgreSQLConnection::database_exists(const std::string& name) {
    return hostlink::database_exists(connection_.get(), name);
}

// The lock is held across the whole check, so no other call uses the connection in between.
bool PostgreSQLConnection::has_database(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    require_connection();
    return with_prefix(texts::QUERY_FAILED, [&] { return database_exists(name); });
}

std::vector<std::string> PostgreSQLConnection::get_database_list() {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    return with_prefix(texts::LIST_FAILED, [&] {
        PgResultPtr result = run_statement(conn, kListQuery);
        std::vector<std::string> names;
        const int rows = PQntuples(result.get());
        names.reserve(rows);
        for (int r = 0; r < rows; ++r) {
            names.emplace_back(PQgetvalue(result.get(), r, 0));
        }
        return names;
    });
}

// The name length is checked before any statement runs. The template check, the clash check and
// the CREATE all run under the lock. The lock is released before install_policies, which uses its
// own connection. A policy failure only prints a notice, so the method returns true once the
// database exists.
bool PostgreSQLConnection::create_database(const std::string& database_name, const std::string& template_name,
                                           CancelGroup* group) {
    {
        std::lock_guard<std::recursive_mutex> lock(connection_lock);
        PGconn* conn = require_connection();
        if (database_name.size() > MAX_IDENTIFIER_BYTES) {
            throw InvalidValueError(std::string(texts::CREATE_FAILED) + "数据库名称 '" + database_name + "' 过长 (" +
                                    std::to_string(database_name.size()) + " 字节, 上限 " +
                                    std::to_string(MAX_IDENTIFIER_BYTES) + " 字节)");
        }
        with_prefix(texts::CREATE_FAILED, [&] {
            if (!database_exists(template_name)) {
                // with_prefix converts only StatementFailure, so this DatabaseError passes through
                // unchanged, which is why the prefix is added by hand.
                throw DatabaseError(std::string(texts::CREATE_FAILED) + "模板数据库 '" + template_name + "' 不存在");
            }
            if (database_exists(database_name)) {
                throw DatabaseError(std::string(texts::CREATE_FAILED) + "数据库 '" + database_name + "' 已存在");
            }
            create_database_from_template(conn, database_name, template_name);
        });
    }
    // params() supplies the login; install_policies swaps in the new database's name.
    const policies_outcome policies = install_policies(params(), database_name, group);
    if (policies.result == policies_outcome::kind::connect_failed) {
        print_line("警告: 无法连接到新数据库 '" + database_name + "' 以执行策略: " + policies.cause);
    } else if (policies.result == policies_outcome::kind::statement_failed) {
        print_line("注意: 在 '" + database_name + "' 上执行 install_policies() 失败: " + policies.cause);
    }
    return true;
}

// Over-long names return an empty list without querying.
std::vector<active_connection> PostgreSQLConnection::get_database_connections(const std::string& database_name) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    if (database_name.size() > MAX_IDENTIFIER_BYTES) {
        return {};  // no database bears such a name
    }
    return with_prefix(texts::CONNECTIONS_FAILED, [&] {
        PgResultPtr result = run_statement(conn, kConnectionsQuery, {database_name});
        const PGresult* rows = result.get();
        std::vector<active_connection> connections;
        for (int r = 0; r < PQntuples(rows); ++r) {
            active_connection entry;
            entry.pid = std::stoi(PQgetvalue(rows, r, 0));
            // usename stays at its default when NULL, while application_name and state get the
            // placeholder and client_addr gets the loopback name.
            if (!PQgetisnull(rows, r, 1)) {
                entry.usename = std::string(PQgetvalue(rows, r, 1));
            }
            entry.application_name = text_or(rows, r, 2, kNotAvailable);
            entry.client_addr = PQgetisnull(rows, r, 3) ? kLoopbackHost : PQgetvalue(rows, r, 3);
            entry.state = text_or(rows, r, 4, kNotAvailable);
            connections.push_back(std::move(entry));
        }
        return connections;
    });
}

// Returns how many sessions pg_terminate_backend reported as ended; rows that are false or NULL
// are not counted.
int PostgreSQLConnection::terminate_database_connections(const std::string& database_name) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    if (database_name.size() > MAX_IDENTIFIER_BYTES) {
        return 0;  // no database bears such a name
    }
    return with_prefix(texts::TERMINATE_FAILED, [&] {
        PgResultPtr result = run_statement(conn, kTerminateQuery, {database_name});
        int ended = 0;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            if (!PQgetisnull(result.get(), r, 0) && PQgetvalue(result.get(), r, 0)[0] == 't') {
                ++ended;
            }
        }
        return ended;
    });
}

// Only allowed while this connection is on the postgres database, checked through the database
// member.
bool PostgreSQLConnection::drop_database(const std::string& database_name) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    if (database != "postgres") {
        throw DatabaseError(texts::DROP_NOT_ON_POSTGRES);
    }
    return with_prefix(texts::DROP_FAILED, [&] {
        if (!database_exists(database_name)) {
            throw DatabaseError(std::string(texts::DROP_FAILED) + "数据库 '" + database_name + "' 不存在");
        }
        print_line("正在断开数据库 '" + database_name + "' 的所有连接...");
        // Sessions are ended first so their count can be printed; the FORCE drop that follows
        // handles any that remain.
        PgResultPtr terminated = run_statement(conn, kTerminateQuery, {database_name});
        int ended = 0;
        for (int r = 0; r < PQntuples(terminated.get()); ++r) {
            if (!PQgetisnull(terminated.get(), r, 0) && PQgetvalue(terminated.get(), r, 0)[0] == 't') {
                ++ended;
            }
        }
        print_line("已断开 " + std::to_string(ended) + " 个连接");

        print_line("正在删除数据库 '" + database_name + "'...");
        // FORCE ends what is still there or has connected since, and waits for it to go.
        run_statement(conn, "DROP DATABASE " + quote_identifier(database_name) + " WITH (FORCE)");
        print_line("✓ 数据库 '" + database_name + "' 删除成功");
        return true;
    });
}

}  // namespace zelq::hostlink
