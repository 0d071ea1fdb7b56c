/*
 * Reaches the test cluster named by environment variables and gives tests throw-away databases and
 * libpq helpers. Each helper opens its own connection through connect_to, and exec and exec_params
 * turn any result other than a finished command or row set into std::runtime_error carrying the
 * server's text and the statement. ScratchDatabase copies a template under a unique name and drops
 * it on destruction. session_count and wait_for_sessions watch pg_stat_activity from a connection
 * to postgres.
 */
#include "test_server.h"

#include "pq_connect.h"
#include "timescale_kind.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace zelq::testing {

namespace {

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so a variable exported empty fails here rather than at
    // connect time.
    if (value == nullptr || value[0] == '\0') {
        throw std::runtime_error(std::string("test cluster not configured: ") + name +
                                 " is not set (run the tests through scripts/test)");
    }
    return value;
}

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Gives for example 4217_813004_0; the per-process counter keeps two names made in one process
    // apart even when the random and clock parts repeat.
    return std::to_string(device() % 100000) + "_" + std::to_string(now % 1000000) + "_" + std::to_string(counter++);
}

}  // namespace

const ServerAddress& test_server() {
    // Built on the first call only; when a variable is missing the initializer throws and, by the
    // language's rule for function statics, the next call tries again.
    static const ServerAddress address = [] {
        ServerAddress a;
        a.host = required_env("ZELQ_TEST_PGHOST");
        a.port = std::stoi(required_env("ZELQ_TEST_PGPORT"));
        a.user = required_env("ZELQ_TEST_PGUSER");
        a.password = required_env("ZELQ_TEST_PGPASSWORD");
        return a;
    }();
    return address;
}

connection_params login_for(const std::string& database) {
    const ServerAddress& a = test_server();
    connection_params params;
    params.host = a.host;
    params.port = a.port;
    params.user = a.user;
    params.password = a.password;
    params.database = database;
    params.keepalives = false;
    return params;
}

PgConnPtr connect_to(const std::string& database) {
    try {
        return open_connection(login_for(database));
    } catch (const ConnectError& failure) {
        throw std::runtime_error("test connection to " + database + " failed: " + failure.what());
    }
}

PgResultPtr exec(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Any other status, such as an empty query or a COPY result, counts as failure here.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("test statement failed: " + error_text(conn, result.get()) + "\n" + sql);
    }
    return result;
}

PgResultPtr exec_params(PGconn* conn, const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) {
        values.push_back(p.c_str());
    }
    PgResultPtr result(
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("test statement failed: " + error_text(conn, result.get()) + "\n" + sql);
    }
    return result;
}

std::string query_value(PGconn* conn, const std::string& sql) {
    PgResultPtr result = exec(conn, sql);
    if (PQntuples(result.get()) < 1) {
        throw std::runtime_error("test query returned no row: " + sql);
    }
    return PQgetvalue(result.get(), 0, 0);
}

ScratchDatabase::ScratchDatabase(const std::string& template_name, const std::string& name_prefix)
    : name_(name_prefix + "_" + unique_suffix()) {
    PgConnPtr admin = connect_to("postgres");
    const PgResultPtr source =
        exec_params(admin.get(), "SELECT datallowconn FROM pg_database WHERE datname = $1", {template_name});
    // A template that does not exist gives no row and passes this check; CREATE DATABASE then
    // fails and exec throws.
    if (PQntuples(source.get()) == 1 && std::string(PQgetvalue(source.get(), 0, 0)) == "t") {
        throw std::logic_error("scratch database copied from " + template_name +
                               ", which takes connections: copy template0, zelq_template or a scratch "
                               "database after close_for_copying()");
    }
    exec(admin.get(), "CREATE DATABASE " + quote_identifier(name_) + " TEMPLATE " + quote_identifier(template_name));
}

ScratchDatabase::~ScratchDatabase() {
    try {
        drop_database_if_exists(name_);
    } catch (...) {
        // A leftover scratch database goes with the throw-away cluster.
    }
}

PgConnPtr ScratchDatabase::connect() const {
    return connect_to(name_);
}

void ScratchDatabase::close_for_copying() const {
    // The scheduler is stopped from a session on the database itself; that session closes at the
    // end of this block, before connections are switched off from postgres.
    if (real_timescaledb()) {
        const PgConnPtr conn = connect();
        // Waits until the scheduler is gone; it ends its running jobs as it goes. A database
        // without the extension has no scheduler to stop.
        if (query_value(conn.get(),
                        "SELECT to_regprocedure('_timescaledb_functions.stop_background_workers()') IS "
                        "NOT NULL") == "t") {
            exec(conn.get(), "SELECT _timescaledb_functions.stop_background_workers()");
        }
    }
    const PgConnPtr admin = connect_to("postgres");
    exec(admin.get(), "ALTER DATABASE " + quote_identifier(name_) + " ALLOW_CONNECTIONS false");
}

void drop_database_if_exists(const std::string& database) {
    PgConnPtr admin = connect_to("postgres");
    // WITH (FORCE) ends sessions still on the database, so a connection a test left open does not
    // block the drop.
    exec(admin.get(), "DROP DATABASE IF EXISTS " + quote_identifier(database) + " WITH (FORCE)");
}

namespace {

int session_count_on(PGconn* watcher, const std::string& application_name, bool waiting_for_lock) {
    const std::string sql = std::string("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
                                        "AND backend_type = 'client backend'") +
                            (waiting_for_lock ? " AND wait_event_type = 'Lock'" : "");
    const PgResultPtr result = exec_params(watcher, sql, {application_name});
    // count(*) yields exactly one row, so row 0 exists even when no session matches.
    return std::stoi(PQgetvalue(result.get(), 0, 0));
}

}  // namespace

int session_count(const std::string& application_name, bool waiting_for_lock) {
    const PgConnPtr watcher = connect_to("postgres");
    return session_count_on(watcher.get(), application_name, waiting_for_lock);
}

bool wait_for_sessions(const std::string& application_name, bool waiting_for_lock, const std::function<bool(int)>& done) {
    const PgConnPtr watcher = connect_to("postgres");
    // 3000 tries 20 ms apart take at least about 60 s plus each query's time; one watcher
    // connection serves every try.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (done(session_count_on(watcher.get(), application_name, waiting_for_lock)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ReleaseStalledRun::~ReleaseStalledRun() {
    // The group is severed before the locker rolls back, so the run is cut off before its lock is
    // released; PQclear discards the rollback's result, error or not.
    group.sever();
    PQclear(PQexec(locker, "ROLLBACK"));
}

}  // namespace zelq::testing
