#pragma once

#include "connection_params.h"
#include "pq_connect.h"
#include "pq_handles.h"

#include <functional>
#include <string>
#include <vector>

// Access to the throw-away test cluster that scripts/test starts. The cluster is found
// through ZELQ_TEST_PGHOST, ZELQ_TEST_PGPORT, ZELQ_TEST_PGUSER and ZELQ_TEST_PGPASSWORD;
// a test that needs it fails loudly when they are missing.
namespace zelq::testing {

struct ServerAddress {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

// The test cluster's address; throws std::runtime_error when the variables are missing.
const ServerAddress& test_server();

// The login of the test cluster for `database`.
connection_params login_for(const std::string& database);

// A connection to `database` on the test cluster in autocommit mode; throws on failure.
PgConnPtr connect_to(const std::string& database);

// Runs `sql` (no parameters); throws std::runtime_error with the server's text on failure.
PgResultPtr exec(PGconn* conn, const std::string& sql);

// Runs `sql` with text parameters; throws on failure.
PgResultPtr exec_params(PGconn* conn, const std::string& sql, const std::vector<std::string>& params);

// The first column of the first row as text ("" for NULL); throws when there is no row.
std::string query_value(PGconn* conn, const std::string& sql);

// A database of its own for one test: created from `template_name` under a fresh name and
// dropped (with its sessions ended) when the object goes. The source must take no connections
// (template0, zelq_template, a scratch database after close_for_copying()), else std::logic_error:
// PostgreSQL refuses the copy while a session is on the source, and a session that opens during
// the copy holds it off until it fails.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const std::string& template_name = "zelq_template",
                             const std::string& name_prefix = "zelq_t");
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }
    // A new autocommit connection to the database; the caller owns it.
    PgConnPtr connect() const;
    // Makes the database a source of copies: stops the real TimescaleDB's job scheduler in it and
    // closes it to connections (the extension restarts the scheduler of a source that takes
    // connections at every copy, and the scheduler then holds the copy off).
    void close_for_copying() const;

private:
    std::string name_;
};

// Drops `database` if it exists, ending its sessions first.
void drop_database_if_exists(const std::string& database);

// The client sessions whose application_name is `application_name`; with `waiting_for_lock` only
// those whose statement waits for a lock.
int session_count(const std::string& application_name, bool waiting_for_lock = false);

// Polls session_count() until `done` holds for it; false when it never did (after about 60 s).
bool wait_for_sessions(const std::string& application_name, bool waiting_for_lock, const std::function<bool(int)>& done);

// Lets a run that waits on a lock go when it leaves scope, whatever failed before: severs the
// run's group, then rolls back the locking session's transaction.
struct ReleaseStalledRun {
    CancelGroup& group;
    PGconn* locker;
    ~ReleaseStalledRun();
};

}  // namespace zelq::testing
