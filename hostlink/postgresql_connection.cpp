/*
 * Implements the connection handle's life cycle and its general query path. connect opens a libpq
 * connection with a bounded connect timeout and hands it to adopt, which also takes connections
 * opened on other threads. Both paths end in the connect-time retention repair for managed
 * databases. Every step that uses the client connection runs under the recursive connection_lock.
 * execute_query gives the lock up once the result is in hand, so formatting rows does not block
 * other users of the handle.
 */
#include "postgresql_connection.h"
#include "line_sink.h"

#include "hostlink_texts.h"
#include "managed_names.h"
#include "postgresql_data_formatter.h"
#include "postgresql_type_mapper.h"
#include "pq_connect.h"
#include "pq_statement.h"
#include "retainkit.h"
#include "text_helpers.h"

#include <climits>
#include <cmath>

namespace zelq::hostlink {

namespace {

// libpq's connect_timeout in whole seconds. A fraction is dropped, but nothing below one
// second is passed on: libpq reads 0 as "wait for ever".
int connect_timeout_seconds(double timeout) {
    // The negated test also catches NaN. For example, 0.5 gives 1, NaN gives 1 and 12.9 gives 12.
    if (!(timeout >= 1.0)) {
        return 1;
    }
    // Guards the cast: values at or above INT_MAX, infinity included, would not fit in an int.
    if (timeout >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(std::floor(timeout));
}

}  // namespace

PostgreSQLConnection::PostgreSQLConnection(std::string host_, int port_, std::string user_, std::string password_,
                                           std::string database_)
    : host(std::move(host_)),
      port(port_),
      user(std::move(user_)),
      password(std::move(password_)),
      database(std::move(database_)) {}

PostgreSQLConnection::PostgreSQLConnection(const connection_params& p)
    : PostgreSQLConnection(p.host, p.port, p.user, p.password, p.database) {}

PostgreSQLConnection::~PostgreSQLConnection() {
    disconnect();
}

connection_params PostgreSQLConnection::params() const {
    connection_params p;
    p.host = host;
    p.port = port;
    p.user = user;
    p.password = password;
    p.database = database;
    return p;
}

bool PostgreSQLConnection::connect(double timeout) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    connection_params login = params();
    login.connect_timeout_seconds = connect_timeout_seconds(timeout);
    // Keepalives and the TCP user timeout (on by default) bound every wait on a peer that has
    // gone away without closing the connection, so a statement (and the lock it holds) cannot
    // hang for ever.
    PgConnPtr fresh;
    try {
        fresh = open_connection(login);
    } catch (const ConnectError& failure) {
        // A failed open also drops the earlier connection, so the handle is left disconnected
        // rather than on its old link.
        connected_ = false;
        connection_.reset();
        throw ConnectionError(texts::CONNECT_FAILED + std::string(failure.what()));
    }
    return adopt(std::move(fresh));
}

bool PostgreSQLConnection::adopt(PgConnPtr fresh, bool repair_retention) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    // The earlier connection is released by the assignment. connected_ follows whether fresh holds
    // anything, so a null fresh leaves the handle disconnected, yet the call still returns true.
    connection_ = std::move(fresh);
    connected_ = static_cast<bool>(connection_);
    if (connected_ && repair_retention) {
        _ensure_retention_structure();
    }
    return true;
}

// Taking the lock makes this wait for a statement in progress on another thread before the
// connection goes.
void PostgreSQLConnection::disconnect() noexcept {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    connected_ = false;
    connection_.reset();
}

// Takes no lock, because its callers already hold connection_lock.
PGconn* PostgreSQLConnection::require_connection() const {
    if (!connection_) {
        throw DatabaseError(texts::NOT_CONNECTED);
    }
    return connection_.get();
}

query_result PostgreSQLConnection::execute_query(const std::string& query) {
    query_result out;
    PgResultPtr result;
    std::vector<Oid> types;
    {
        std::lock_guard<std::recursive_mutex> lock(connection_lock);
        PGconn* conn = require_connection();
        try {
            // A refused COPY gets its own message. Any other server failure gets QUERY_FAILED plus
            // the SQLSTATE.
            result = run_script(conn, query);
        } catch (const CopyRefused&) {
            throw DatabaseError(std::string(texts::QUERY_FAILED) + "COPY 语句不能在此执行");
        } catch (const ServerError& failure) {
            throw DatabaseError(texts::QUERY_FAILED + std::string(failure.what()), failure.sqlstate());
        }
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            return out;  // no result set: the statement has taken effect
        }
        const int columns = PQnfields(result.get());
        out.column_names.reserve(columns);
        out.column_type_names.reserve(columns);
        types.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            const Oid type = PQftype(result.get(), c);
            types.push_back(type);
            out.column_names.emplace_back(PQfname(result.get(), c));
            // Type names are looked up while the lock is still held, because get_type_name is
            // given conn.
            out.column_type_names.push_back(PostgreSQLTypeMapper::get_type_name(type, conn));
        }
    }

    // From here on only the locally owned result is read, so the lock is already released while
    // rows are formatted.
    const PGresult* rows = result.get();
    const int row_count = PQntuples(rows);
    const int columns = static_cast<int>(types.size());
    out.rows.reserve(row_count);
    // One cell vector is reused for every row. Each cell's text is reset or replaced on every
    // pass, so no value from the previous row survives.
    db_row cells(columns);
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < columns; ++c) {
            cells[c].type = types[c];
            if (PQgetisnull(rows, r, c)) {
                cells[c].text.reset();
            } else {
                // PQgetlength gives the exact byte count, so the view does not depend on a
                // terminating zero. It points into result, which outlives the formatting.
                cells[c].text = std::string_view(PQgetvalue(rows, r, c), PQgetlength(rows, r, c));
            }
        }
        formatted_row formatted;
        formatted.reserve(columns);
        for (const db_value& cell : cells) {
            formatted.push_back(PostgreSQLDataFormatter::format_value(cell));
        }
        out.rows.push_back(std::move(formatted));
    }
    return out;
}

void PostgreSQLConnection::_ensure_retention_structure() {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    // Unmanaged database names and a missing connection need no repair.
    if (!connection_ || !is_managed_database_name(database)) {
        return;
    }
    std::string line = "[retention] " + database + ": ";
    // Every failure is turned into a printed line, so connect and adopt never fail because of the
    // repair.
    try {
        line += retainkit::ensure_retention(connection_.get());
    } catch (const std::exception& failure) {
        line += "自愈跳过 (" + zelq::single_line_text(failure.what()) + ")";
    } catch (...) {
        line += "自愈跳过 (未知错误)";
    }
    zelq::print_output_line(line);
}

bool PostgreSQLConnection::ensure_retention_structure() {
    std::lock_guard<std::recursive_mutex> lock(connection_lock);
    PGconn* conn = require_connection();
    // Readiness is read before the forced install, so the return value says whether the structure
    // was missing. Failures of either call pass out unchanged.
    const bool ready = retainkit::retention_structure_ready(conn);
    retainkit::ensure_retention(conn, /*apply_now=*/false, /*force=*/true);
    return !ready;
}

}  // namespace zelq::hostlink
