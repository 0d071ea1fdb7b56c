// The loader against the test cluster: every tab, its progress texts, its failures, and
// cancelling a statement that runs (or waits to run) on the shared handle.
#include "sheafpanel_test_support.h"
#include "background_job.h"
#include "group_handle.h"
#include "table_headers.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelq::sheafpanel {
namespace {

using testing::connected_handle;
using testing::FilledDatabase;
using testing::LoaderRecord;
using testing::run_to_end;

// Header column names of a tab in order; table_headers_of is dereferenced unchecked, so the key
// must be a configured one.
QStringList names_of(const std::string& key) {
    QStringList out;
    for (const std::string& name : header_column_names(*table_headers_of(key))) {
        out.push_back(QString::fromStdString(name));
    }
    return out;
}

// Each configured tab is loaded with its own row limit and time-series flag; columns must equal
// the header names with one type each, and every row must be as wide as the headers.
TEST(TableDataLoader, EveryTabLoadsWithTheColumnsOfItsHeaders) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    for (const table_config& tab : table_configs) {
        SCOPED_TRACE(tab.key);
        const QString key = QString::fromStdString(tab.key);
        TableDataLoader loader(key, names_of(tab.key), load_row_limit(tab.key), is_time_series_table(tab.key));
        LoaderRecord record;
        run_to_end(loader, handle, record);
        ASSERT_FALSE(record.error.has_value()) << record.error->toStdString();
        ASSERT_TRUE(record.loaded);
        EXPECT_EQ(record.columns, names_of(tab.key));
        EXPECT_EQ(record.column_types.size(), record.columns.size());
        EXPECT_FALSE(record.rows.empty());
        for (const auto& row : record.rows) {
            EXPECT_EQ(row.size(), table_headers_of(tab.key)->size());
        }
        // Exactly two progress texts, the second carrying the row count actually returned.
        EXPECT_EQ(record.progress, (QStringList{"正在查询 " + key + " 表...",
                                                "已获取 " + QString::number(record.rows.size()) + " 条记录"}));
    }
}

TEST(TableDataLoader, SummaryTabsShowTheStandInsHypertablesAndChunks) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    PgConnPtr conn = database.connect();
    const std::string tsdata_chunks = zelq::testing::query_value(
        conn.get(), "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'");
    // More than two tsdata chunks ensure both compressed and uncompressed ones appear among the
    // chunk rows.
    ASSERT_GT(std::stoi(tsdata_chunks), 2);

    // With limit 1 the overview is one row: cell 0 the database name, 6 hypertables (1), 7 all
    // chunks, 8 compressed chunks (the plan's 2), 5 rows of at least the 6000 samples.
    TableDataLoader overview("database_overview", names_of("database_overview"), 1);
    LoaderRecord overview_record;
    run_to_end(overview, handle, overview_record);
    ASSERT_EQ(overview_record.rows.size(), 1u);
    const auto& row = overview_record.rows.front();
    EXPECT_EQ(row[0], database.name());
    EXPECT_EQ(row[6], "1");  // the aggregates' materialisation tables are not listed as hypertables
    EXPECT_EQ(row[7], zelq::testing::query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks"));
    EXPECT_EQ(row[8], "2");
    EXPECT_GE(std::stoll(row[5]), 6000);

    // Under a limit of 50 the rows match the number of tsdata chunks counted above.
    TableDataLoader chunks("chunks", names_of("chunks"), 50);
    LoaderRecord chunk_record;
    run_to_end(chunks, handle, chunk_record);
    EXPECT_EQ(std::to_string(chunk_record.rows.size()), tsdata_chunks);
    EXPECT_EQ(chunk_record.column_types, (QStringList{"name", "boolean", "timestamptz", "timestamptz", "timestamptz"}));
    // Newest range first; the two oldest are the compressed ones.
    EXPECT_GT(chunk_record.rows.front()[2], chunk_record.rows.back()[2]);
    EXPECT_EQ(chunk_record.rows.back()[1], "true");
    EXPECT_EQ(chunk_record.rows.front()[1], "false");
}

TEST(TableDataLoader, OverviewNeverCountsNegativeRows) {
    // The assert below first confirms some table really has negative reltuples, so the overview's
    // count (cell 5) is tested against a negative estimate.
    zelq::testing::ScratchDatabase database;  // fresh tables, never analysed: reltuples -1
    auto handle = connected_handle(database.name());
    PgConnPtr conn = database.connect();
    ASSERT_NE(zelq::testing::query_value(conn.get(),
                                         "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                                         " WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')"
                                         " AND c.reltuples < 0"),
              "0");
    TableDataLoader overview("database_overview", names_of("database_overview"), 1);
    LoaderRecord record;
    run_to_end(overview, handle, record);
    ASSERT_EQ(record.rows.size(), 1u);
    EXPECT_GE(std::stoll(record.rows.front()[5]), 0);
}

TEST(TableDataLoader, TimeSeriesLoadsTakeTheNewestOrOldestHundred) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    PgConnPtr conn = database.connect();
    // true takes the newest 100 rows, false the oldest 100; each first row's time must equal max
    // or min of time_stamp in the 'YYYY-MM-DD HH24:MI:SS' form the loader shows.
    TableDataLoader newest("tsdata", names_of("tsdata"), 100, true);
    LoaderRecord newest_record;
    run_to_end(newest, handle, newest_record);
    TableDataLoader oldest("tsdata", names_of("tsdata"), 100, false);
    LoaderRecord oldest_record;
    run_to_end(oldest, handle, oldest_record);
    ASSERT_EQ(newest_record.rows.size(), 100u);
    ASSERT_EQ(oldest_record.rows.size(), 100u);
    EXPECT_EQ(newest_record.rows.front()[0],
              zelq::testing::query_value(conn.get(),
                                         "SELECT to_char(max(time_stamp), 'YYYY-MM-DD HH24:MI:SS')"
                                         " FROM tsdata"));
    EXPECT_EQ(oldest_record.rows.front()[0],
              zelq::testing::query_value(conn.get(),
                                         "SELECT to_char(min(time_stamp), 'YYYY-MM-DD HH24:MI:SS')"
                                         " FROM tsdata"));
}

TEST(TableDataLoader, AnEmptyTableReportsNoRowsWithItsColumns) {
    // A scratch database has an empty tsdata: the load still succeeds, with the column names and
    // server types but no rows, and progress ends with "已获取 0 条记录".
    zelq::testing::ScratchDatabase database;
    auto handle = connected_handle(database.name());
    TableDataLoader loader("tsdata", names_of("tsdata"), 100, true);
    LoaderRecord record;
    run_to_end(loader, handle, record);
    ASSERT_TRUE(record.loaded);
    EXPECT_TRUE(record.rows.empty());
    EXPECT_EQ(record.columns, names_of("tsdata"));
    EXPECT_EQ(record.column_types, (QStringList{"timestamptz", "integer", "real", "smallint"}));
    EXPECT_EQ(record.progress, (QStringList{"正在查询 tsdata 表...", "已获取 0 条记录"}));
}

TEST(TableDataLoader, WithoutAConnectionNoStatementIsSent) {
    zelq::testing::ScratchDatabase database;
    auto disconnected = connected_handle(database.name());
    disconnected->disconnect();
    // A null handle and a disconnected one both fail before any statement, so only the first
    // progress text appears.
    for (const auto& handle : {std::shared_ptr<hostlink::PostgreSQLConnection>(), disconnected}) {
        TableDataLoader loader("units", names_of("units"));
        LoaderRecord record;
        run_to_end(loader, handle, record);
        EXPECT_FALSE(record.loaded);
        ASSERT_TRUE(record.error.has_value());
        EXPECT_EQ(*record.error, "units 表数据加载失败: 数据库连接不可用");
        EXPECT_EQ(record.progress, QStringList{"正在查询 units 表..."});
    }
}

TEST(TableDataLoader, ServerRefusalAndUnknownKeyAreReportedAsLoadFailures) {
    zelq::testing::ScratchDatabase database;
    PgConnPtr conn = database.connect();
    // The units table is dropped, so the server refuses the loader's statement and its message is
    // wrapped as a load failure.
    zelq::testing::exec(conn.get(), "DROP TABLE public.units CASCADE");
    auto handle = connected_handle(database.name());

    TableDataLoader missing("units", names_of("units"));
    LoaderRecord missing_record;
    run_to_end(missing, handle, missing_record);
    ASSERT_TRUE(missing_record.error.has_value());
    EXPECT_TRUE(missing_record.error->startsWith("units 表数据加载失败: 查询执行失败: "))
        << missing_record.error->toStdString();
    EXPECT_TRUE(missing_record.error->contains("units"));

    // pg_authid is no configured tab, so the loader itself refuses it with "未知的表格" before any
    // query.
    TableDataLoader unknown("pg_authid", QStringList{"rolname", "rolpassword"});
    LoaderRecord unknown_record;
    run_to_end(unknown, handle, unknown_record);
    ASSERT_TRUE(unknown_record.error.has_value());
    EXPECT_EQ(*unknown_record.error, "pg_authid 表数据加载失败: 未知的表格: pg_authid");
    // The handle still serves the next statement.
    EXPECT_EQ(handle->execute_query("SELECT 1").rows.at(0).at(0), "1");
}

TEST(TableDataLoader, SeveringItsJobEndsAStatementThatWouldSleepForEver) {
    zelq::testing::ScratchDatabase database;
    PgConnPtr observer = database.connect();
    // The units view now blocks, so the job's statement stays running until it is cancelled.
    testing::make_table_sleep(observer.get(), "units");
    const TableDataLoader loader("units", names_of("units"));
    QObject receiver;
    std::optional<loopshim::JobFailure> failure;
    bool loaded = false;
    {
        loopshim::BackgroundJob job(&receiver);
        job.start(
            [&loader, params = zelq::testing::login_for(database.name())](loopshim::JobContext& context) {
                hostlink::GroupHandle handle = hostlink::open_handle(params, context.group(), false);
                return loader.run(handle.handle.get(), [](const QString&) {});
            },
            [&loaded](const table_load&) { loaded = true; },
            [&failure](const loopshim::JobFailure& reported) { failure = reported; });
        // The cancel is sent only once the observer sees the statement running, so it must reach a
        // statement on the server.
        ASSERT_TRUE(testing::wait_until([&] { return testing::statement_running_on(observer.get(), "units"); }));
        job.cancel();
        ASSERT_TRUE(testing::wait_until([&] { return failure.has_value(); }));
    }
    EXPECT_TRUE(failure->cancelled);
    EXPECT_FALSE(loaded);
    // No statement on units remains on the server, so the cancel ended it there and not just on
    // the client side.
    EXPECT_FALSE(testing::statement_running_on(observer.get(), "units"));
}

}  // namespace
}  // namespace zelq::sheafpanel
