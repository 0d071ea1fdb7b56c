/*
 * Helpers for the workspace tests: handles connected with their console output dropped, a scratch
 * database filled from a small sample plan, a table whose reads block, a check for a running
 * statement, and a loader run on the calling thread whose results land in a LoaderRecord. The
 * scratch database and server settings come from zelq::testing.
 */
#include "sheafpanel_test_support.h"

#include "event_wait.h"

#include <gtest/gtest.h>

namespace zelq::sheafpanel::testing {

std::shared_ptr<hostlink::PostgreSQLConnection> connected_handle(const std::string& database) {
    const auto& server = zelq::testing::test_server();
    auto handle = std::make_shared<hostlink::PostgreSQLConnection>(server.host, server.port, server.user,
                                                                   server.password, database);
    ::testing::internal::CaptureStdout();
    try {
        handle->connect();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    ::testing::internal::GetCapturedStdout();
    return handle;
}

// 6 tags, 6000 samples 60 seconds apart (100 hours of data), with 2 chunks compressed.
samples::sample_plan FilledDatabase::small_plan() {
    samples::sample_plan plan;
    plan.tags = 6;
    plan.samples = 6000;
    plan.seconds_between = 60;
    plan.compressed_chunks = 2;
    return plan;
}

FilledDatabase::FilledDatabase(const samples::sample_plan& plan) {
    PgConnPtr conn = connect();
    samples::fill_database(conn.get(), plan);
}

// The table is renamed to <table>_real and a view takes its name; the LATERAL pg_sleep makes a
// query on the view block until it is cancelled.
void make_table_sleep(PGconn* conn, const std::string& table) {
    const std::string quoted = quote_identifier(table);
    const std::string moved = quote_identifier(table + "_real");
    zelq::testing::exec(conn, "ALTER TABLE public." + quoted + " RENAME TO " + moved);
    zelq::testing::exec(conn, "CREATE VIEW public." + quoted + " AS SELECT t.* FROM public." + moved +
                                  " t, LATERAL (SELECT pg_sleep(100000)) s");
}

// Counts active backends of the current database other than this one whose text contains
// public."table" with the name quoted; a nonzero count means true.
bool statement_running_on(PGconn* conn, const std::string& table) {
    return zelq::testing::query_value(
               conn,
               "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid()"
               " AND datname = current_database() AND query LIKE '%public.\"" +
                   table + "\"%'") != "0";
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    return guitesting::wait_until(condition, timeout_ms);
}

// Only LoadFailed is caught and recorded as the error; any other exception reaches the test. On
// success rows are moved in and loaded is set.
void run_to_end(const TableDataLoader& loader, const std::shared_ptr<hostlink::PostgreSQLConnection>& handle,
                LoaderRecord& record) {
    try {
        table_load loaded = loader.run(handle.get(), [&record](const QString& text) { record.progress.push_back(text); });
        record.loaded = true;
        record.rows = std::move(loaded.rows);
        record.columns = loaded.columns;
        record.column_types = loaded.column_types;
    } catch (const LoadFailed& failure) {
        record.error = QString::fromUtf8(failure.what());
    }
}

}  // namespace zelq::sheafpanel::testing
