#pragma once

#include "postgresql_connection.h"
#include "sample_data.h"
#include "table_data_loader.h"
#include "test_server.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Helpers shared by the workspace tests.
namespace zelq::sheafpanel::testing {

// A connected handle on `database` of the test cluster (what connect prints is dropped).
std::shared_ptr<hostlink::PostgreSQLConnection> connected_handle(const std::string& database);

// A scratch database filled with a small sample set.
class FilledDatabase : public zelq::testing::ScratchDatabase {
public:
    explicit FilledDatabase(const samples::sample_plan& plan = small_plan());
    static samples::sample_plan small_plan();
};

// Replaces `table` of `database` by a view of the same columns that sleeps for ever, so that
// a load of it runs until it is cancelled.
void make_table_sleep(PGconn* conn, const std::string& table);

// Whether a statement reading `table` runs on the server now (other than the asking one).
bool statement_running_on(PGconn* conn, const std::string& table);

// Waits (bounded) until `condition` holds, letting queued signals arrive meanwhile
// (guitesting::wait_until with a default bound).
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000);

// What one load reported.
struct LoaderRecord {
    QStringList progress;
    std::optional<QString> error;
    bool loaded = false;
    TextRows rows;
    QStringList columns;
    QStringList column_types;
};

// Runs `loader` on `handle` on the calling thread and records what it reported.
void run_to_end(const TableDataLoader& loader, const std::shared_ptr<hostlink::PostgreSQLConnection>& handle,
                LoaderRecord& record);

}  // namespace zelq::sheafpanel::testing
