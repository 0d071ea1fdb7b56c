// Catalog introspection and the connection test of PostgreSQLConnection.
#include "error_prefix.h"
#include "hostlink_texts.h"
#include "postgresql_connection.h"

namespace zelq::hostlink {

using detail::with_prefix;

namespace {

// The schema is bound as $1, never spliced into the SQL text. Tables come back sorted by name.
constexpr const char* kTablesQuery =
    "SELECT table_name, table_type FROM information_schema.tables"
    " WHERE table_schema = $1 ORDER BY table_name";
// Columns come in their declared order (ordinal_position), within schema $1 and table $2.
constexpr const char* kColumnsQuery =
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns"
    " WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position";

// The first column of the first row; a result without it is a failure.
std::string single_value(PGconn* conn, const char* sql) {
    // A result with no row or no column becomes a ServerError, so the callers' with_prefix reports
    // it like a failed statement. A null value becomes an empty string.
    PgResultPtr result = run_statement(conn, sql);
    if (PQntuples(result.get()) < 1 || PQnfields(result.get()) < 1) {
        const std::string text = std::string("\"") + sql + "\" 没有返回结果";
        throw ServerError(text, {}, text);
    }
    return PQgetisnull(result.get(), 0, 0) ? std::string() : std::string(PQgetvalue(result.get(), 0, 0));
}

}  // namespace

// The lock is held for the whole lookup. require_connection throws before with_prefix, so "数据库未连接"
// gets no prefix. A ServerError becomes DatabaseError with TABLE_INFO_FAILED. Every entry carries
// the requested schema.
std::vector<table_entry> PostgreSQLConnection::get_table_info(const std::string& schema) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    return with_prefix(texts::TABLE_INFO_FAILED, [&] {
        PgResultPtr result = run_statement(conn, kTablesQuery, {schema});
        std::vector<table_entry> tables;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            tables.push_back({PQgetvalue(result.get(), r, 0), PQgetvalue(result.get(), r, 1), schema});
        }
        return tables;
    });
}

std::vector<column_entry> PostgreSQLConnection::get_column_info(const std::string& table_name,
                                                                const std::string& schema) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    return with_prefix(texts::COLUMN_INFO_FAILED, [&] {
        PgResultPtr result = run_statement(conn, kColumnsQuery, {schema, table_name});
        const PGresult* rows = result.get();
        std::vector<column_entry> columns;
        for (int r = 0; r < PQntuples(rows); ++r) {
            column_entry column;
            column.name = PQgetvalue(rows, r, 0);
            column.type = PQgetvalue(rows, r, 1);
            // is_nullable is text. Only exactly "YES" counts as nullable.
            column.nullable = std::string_view(PQgetvalue(rows, r, 2)) == "YES";
            // A null column_default leaves default_value empty, which is distinct from a default
            // whose text is empty.
            if (!PQgetisnull(rows, r, 3)) {
                column.default_value = std::string(PQgetvalue(rows, r, 3));
            }
            columns.push_back(std::move(column));
        }
        return columns;
    });
}

// Four separate statements run under one lock. The first failure skips the rest and becomes
// DatabaseError with TEST_FAILED, so every returned record has connected set to true.
connection_test_record PostgreSQLConnection::test_connection() {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    return with_prefix(texts::TEST_FAILED, [&] {
        connection_test_record record;
        record.version = single_value(conn, "SELECT version()");
        record.database = single_value(conn, "SELECT current_database()");
        record.user = single_value(conn, "SELECT current_user");
        record.server_time = single_value(conn, "SELECT now()");
        record.connected = true;
        return record;
    });
}

}  // namespace zelq::hostlink
