#pragma once

#include "connection_params.h"
#include "hostlink_errors.h"
#include "pq_connect.h"
#include "pq_handles.h"
#include "query_result.h"
#include "retainkit.h"

#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelq::hostlink {

// Another client connection to a database, as get_database_connections lists it.
struct active_connection {
    int pid = 0;
    std::optional<std::string> usename;  // none when the server reports null
    std::string application_name;        // "N/A" when null or empty
    std::string client_addr;             // "localhost" when the server reports none
    std::string state;                   // "N/A" when null or empty
};

// A table or view of a schema.
struct table_entry {
    std::string name;
    std::string type;  // information_schema's table_type: "BASE TABLE", "VIEW", ...
    std::string schema;
};

// A column of a table.
struct column_entry {
    std::string name;
    std::string type;  // information_schema's data_type
    bool nullable = false;
    std::optional<std::string> default_value;  // column_default; none without a default
};

// What test_connection reads from the server.
struct connection_test_record {
    std::string version;
    std::string database;
    std::string user;
    std::string server_time;  // now() as the server's text, e.g. "2024-03-05 06:07:08.123456+00"
    bool connected = true;
};

// The handle on one database of the server: at most one client connection (libpq, autocommit)
// opened from the five parameters it was built with, one statement at a time. Shared by its
// holders (std::shared_ptr); destroying it closes the client connection.
//
// Every operation that uses the client connection holds `connection_lock` from its test of the
// connection to the result of its last statement. Code outside the handle that sends statements
// on connection() takes the lock first and checks that connection() is not null.
class PostgreSQLConnection {
public:
    static constexpr const char* DEFAULT_HOST = "localhost";
    static constexpr int DEFAULT_PORT = 22400;
    static constexpr const char* DEFAULT_USER = "postgres";
    static constexpr const char* DEFAULT_DATABASE = "postgres";
    // The longest database name the server keeps (NAMEDATALEN - 1 bytes).
    static constexpr std::size_t MAX_IDENTIFIER_BYTES = 63;

    explicit PostgreSQLConnection(std::string host = DEFAULT_HOST, int port = DEFAULT_PORT,
                                  std::string user = DEFAULT_USER, std::string password = {},
                                  std::string database = DEFAULT_DATABASE);
    explicit PostgreSQLConnection(const connection_params& params);
    ~PostgreSQLConnection();
    PostgreSQLConnection(const PostgreSQLConnection&) = delete;
    PostgreSQLConnection& operator=(const PostgreSQLConnection&) = delete;

    const std::string host;
    const int port;
    const std::string user;
    const std::string password;
    const std::string database;

    // Serialises every use of the client connection; recursive so that an operation holding it
    // can call another operation of the same handle.
    mutable std::recursive_mutex connection_lock;

    // The open client connection, or nullptr. Use it only while holding connection_lock.
    PGconn* connection() const noexcept { return connection_.get(); }

    // The five parameters as a record.
    connection_params params() const;

    // Opens a new client connection (replacing and closing an earlier one) with a connect
    // timeout of `timeout` seconds, the fraction dropped and never below one second, then
    // repairs the retention structure of a managed database ("zelq..." in any case). Returns
    // true; throws ConnectionError("数据库连接失败: ...") and leaves the handle disconnected.
    bool connect(double timeout = 10.0);
    // Takes over `fresh`, an open autocommit client connection to this handle's database that
    // was opened elsewhere (a background job's thread), closing an earlier one, then repairs the
    // retention structure like connect() unless `repair_retention` is false. Returns true.
    bool adopt(PgConnPtr fresh, bool repair_retention = true);
    // Closes the client connection after the statement in progress; never fails.
    void disconnect() noexcept;
    // Whether a client connection is held; asks nobody and waits for nothing.
    bool is_connected() const noexcept { return connected_.load(); }

    // Runs one statement and returns its rows as display strings with the column names and
    // type names. A statement without a result set (UPDATE, DDL, SET) gives an empty result.
    // Throws DatabaseError("数据库未连接") or DatabaseError("查询执行失败: ...").
    query_result execute_query(const std::string& query);

    // Server administration (meant for a handle on "postgres").
    std::vector<std::string> get_database_list();
    // install_policies() runs on a connection of its own, enrolled in `group` when one is given.
    bool create_database(const std::string& database_name, const std::string& template_name = "zelq_template",
                         CancelGroup* group = nullptr);
    std::vector<active_connection> get_database_connections(const std::string& database_name);
    int terminate_database_connections(const std::string& database_name);
    bool drop_database(const std::string& database_name);
    // Whether a database (template or not) of exactly that name exists; the name is bound as a
    // parameter. Throws DatabaseError("数据库未连接") or DatabaseError("查询执行失败: ...").
    bool has_database(const std::string& name);

    // Re-installs the retention structure unconditionally without applying it; true when it
    // was missing before. Failures of the install pass on unchanged (RetentionError).
    bool ensure_retention_structure();

    // Catalog introspection and connection test.
    std::vector<table_entry> get_table_info(const std::string& schema = "public");
    std::vector<column_entry> get_column_info(const std::string& table_name, const std::string& schema = "public");
    connection_test_record test_connection();

private:
    // The connect-time repair: never fails, prints one line for a managed database.
    void _ensure_retention_structure();
    // Throws DatabaseError("数据库未连接") when no client connection is held. Caller holds the lock.
    PGconn* require_connection() const;
    // Whether a database of exactly that name exists. Caller holds the lock.
    bool database_exists(const std::string& name);

    PgConnPtr connection_;
    std::atomic<bool> connected_{false};
};

// Scoped use of a handle: disconnects it when the scope ends, on every path.
class ConnectionScope {
public:
    explicit ConnectionScope(PostgreSQLConnection& handle) noexcept : handle_(handle) {}
    ~ConnectionScope() { handle_.disconnect(); }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

    PostgreSQLConnection& operator*() const noexcept { return handle_; }
    PostgreSQLConnection* operator->() const noexcept { return &handle_; }

private:
    PostgreSQLConnection& handle_;
};

}  // namespace zelq::hostlink
