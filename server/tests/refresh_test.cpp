// refresh_continuous_aggregate of the TimescaleDB stand-in: what it refuses, what it records,
// and the aggregate rows it computes.
#include "standin_support.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelq::server_tests::rows_of;
using zelq::server_tests::run;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

using Rows = std::vector<std::vector<std::string>>;

// Built-in PostgreSQL type OIDs of timestamptz and text, passed to PQexecParams so that the window
// parameters arrive with those types.
constexpr Oid kTimestamptz = 1184;
constexpr Oid kText = 25;

// The statements the import runs, with the window bound as two parameters.
std::string refresh_statement(const std::string& view) {
    // The view name is spliced in as a quoted literal and only the window bounds are parameters,
    // so their declared types decide whether the call resolves.
    return "CALL refresh_continuous_aggregate('" + view + "', $1, $2)";
}

// One refusal: statement, params and types go to run. An empty types vector leaves the server to
// infer every parameter type.
struct RefusalCase {
    const char* name;
    std::string statement;
    std::vector<std::string> params;
    std::vector<Oid> types;
    std::string sqlstate;
    std::string message;  // empty: only the refusal is checked
    // When true, the call runs between BEGIN and ROLLBACK, which provokes the 25001 refusal.
    bool in_transaction_block = false;
};

// Every case must fail, and the final count shows that none of them wrote a refresh_log row.
TEST(StandinRefresh, RefusesWhatTheRealProcedureRefuses) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's refresh procedure and its log");
    // Six whole hours on 2024-01-01, aligned to minutes and hours, so the cases that use it fail
    // for some reason other than window size.
    const std::vector<std::string> window = {"2024-01-01 00:00:00+00", "2024-01-01 06:00:00+00"};
    // Without a whole bucket: from 2023-12-31 23:00 the first day boundary is 2024-01-01 00:00,
    // and that bucket ends 2024-01-02 00:00, past the 06:00 end, so no daily bucket fits. Likewise
    // no whole minute lies between 00:00:10 and 00:00:50. The two text cases check only the
    // SQLSTATE.
    const std::vector<RefusalCase> cases = {
        {"untyped parameters",
         refresh_statement("tsdata_minutely"),
         window,
         {},
         "42P18",
         "could not determine data type of parameter $1"},
        {"text parameters", refresh_statement("tsdata_minutely"), window, {kText, kText}, "42P18", ""},
        {"text values",
         "CALL refresh_continuous_aggregate('tsdata_minutely', $1::text, $2::text)",
         window,
         {kTimestamptz, kTimestamptz},
         "42P18",
         ""},
        {"integer window on a timestamptz aggregate",
         "CALL refresh_continuous_aggregate('tsdata_minutely', 1, 2)",
         {},
         {},
         "22023",
         "invalid time argument type \"integer\""},
        {"window without a whole bucket",
         refresh_statement("tsdata_daily"),
         {"2023-12-31 23:00:00+00", "2024-01-01 06:00:00+00"},
         {kTimestamptz, kTimestamptz},
         "22023",
         "refresh window too small"},
        {"window inside one minute",
         refresh_statement("tsdata_minutely"),
         {"2024-01-01 00:00:10+00", "2024-01-01 00:00:50+00"},
         {kTimestamptz, kTimestamptz},
         "22023",
         "refresh window too small"},
        {"start after end",
         refresh_statement("tsdata_hourly"),
         {window[1], window[0]},
         {kTimestamptz, kTimestamptz},
         "22023",
         "invalid refresh window"},
        {"negative batch size",
         "CALL refresh_continuous_aggregate('tsdata_hourly', $1, $2, options => '{\"buckets_per_batch\": -1}')",
         window,
         {kTimestamptz, kTimestamptz},
         "22023",
         "invalid buckets per batch"},
        {"not an aggregate",
         refresh_statement("tsdata"),
         window,
         {kTimestamptz, kTimestamptz},
         "22023",
         "relation \"tsdata\" is not a continuous aggregate"},
        {"inside a transaction block",
         refresh_statement("tsdata_hourly"),
         window,
         {kTimestamptz, kTimestamptz},
         "25001",
         "refresh_continuous_aggregate() cannot run inside a transaction block",
         true},
    };
    ScratchDatabase db;
    auto conn = db.connect();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.in_transaction_block) {
            exec(conn.get(), "BEGIN");
        }
        auto outcome = run(conn.get(), c.statement, c.params, c.types);
        // Rolled back right after the call, so the aborted block does not carry into later cases.
        if (c.in_transaction_block) {
            exec(conn.get(), "ROLLBACK");
        }
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.sqlstate, c.sqlstate) << outcome.message;
        if (!c.message.empty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
    }
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM _timescaledb_standin.refresh_log"), "0");
}

// Samples of 2024-01-01 00:00-00:01 for two tags, one of bad quality, and two on 2024-01-03.
void insert_samples(PGconn* conn) {
    // Tag 1 has three samples in minute 00:00 with qualities 256, NULL and 0. The expectations
    // below show that the value 9 with quality 0 is left out and the NULL-quality value 1 is kept.
    exec(conn,
         "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES"
         " ('2024-01-01 00:00:10+00', 1, 5, 256),"
         " ('2024-01-01 00:00:30+00', 1, 1, NULL),"
         " ('2024-01-01 00:00:50+00', 1, 9, 0),"
         " ('2024-01-01 00:01:10+00', 1, 4, 256),"
         " ('2024-01-01 00:00:20+00', 2, 7.5, 256),"
         " ('2024-01-03 10:00:00+00', 1, 2, 256),"
         " ('2024-01-03 11:00:00+00', 1, 6, 256)");
}

void refresh(PGconn* conn, const std::string& view, const std::string& start, const std::string& end) {
    // Both bounds are bound as timestamptz, the typing the refusal test shows the procedure needs.
    auto outcome = run(conn, refresh_statement(view), {start, end}, {kTimestamptz, kTimestamptz});
    ASSERT_TRUE(outcome.ok) << view << ": " << outcome.message;
}

TEST(StandinRefresh, FillsTheAggregatesOfTheWindowAndRecordsTheCall) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's refresh procedure and its log");
    ScratchDatabase db;
    auto conn = db.connect();
    // Makes timestamptz output end in +00, matching the expected strings.
    exec(conn.get(), "SET TIME ZONE 'UTC'");
    insert_samples(conn.get());
    // Inserting samples fills nothing; aggregate rows appear only after a refresh.
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_minutely"), "0");

    // The import's window: first sample minus one hour to last sample plus one hour.
    refresh(conn.get(), "tsdata_minutely", "2023-12-31 23:00:00+00", "2024-01-01 01:01:10+00");
    refresh(conn.get(), "tsdata_hourly", "2023-12-31 23:00:00+00", "2024-01-01 01:01:10+00");
    // The daily window lies on day boundaries, while the minutely and hourly windows end at
    // 01:01:10, off any bucket boundary.
    refresh(conn.get(), "tsdata_daily", "2023-12-31 00:00:00+00", "2024-01-02 00:00:00+00");

    // Tag 1 in minute 00:00 averages 5 and 1 to 3 with max 5, because 9 (quality 0) is excluded.
    // first_value 5 comes from the earliest sample, 00:00:10.
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT bucket_minute, tag_id, first_value, avg_value, max_value, min_value"
                      " FROM tsdata_minutely ORDER BY 1, 2"),
              (Rows{{"2024-01-01 00:00:00+00", "1", "5", "3", "5", "1"},
                    {"2024-01-01 00:00:00+00", "2", "7.5", "7.5", "7.5", "7.5"},
                    {"2024-01-01 00:01:00+00", "1", "4", "4", "4", "4"}}));
    // The hour bucket adds the 00:01:10 value 4: (5 + 1 + 4) / 3 = 3.3333333.
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT bucket_hour, tag_id, first_value, avg_value, max_value, min_value"
                      " FROM tsdata_hourly ORDER BY 1, 2"),
              (Rows{{"2024-01-01 00:00:00+00", "1", "5", "3.3333333", "5", "1"},
                    {"2024-01-01 00:00:00+00", "2", "7.5", "7.5", "7.5", "7.5"}}));
    // The 2024-01-03 samples lie after the daily window's end, so only 2024-01-01 buckets exist.
    EXPECT_EQ(rows_of(conn.get(), "SELECT bucket_day, tag_id, first_value FROM tsdata_daily ORDER BY 1, 2"),
              (Rows{{"2024-01-01 00:00:00+00", "1", "5"}, {"2024-01-01 00:00:00+00", "2", "7.5"}}));

    // refreshed_end is the window end rounded down to a bucket boundary: 01:01:10 becomes 01:01:00
    // for minutes and 01:00:00 for hours. The already aligned daily window is kept as given.
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT continuous_aggregate, window_start, window_end, refreshed_start, refreshed_end"
                      " FROM _timescaledb_standin.refresh_log ORDER BY id"),
              (Rows{{"tsdata_minutely", "2023-12-31 23:00:00+00", "2024-01-01 01:01:10+00", "2023-12-31 23:00:00+00",
                     "2024-01-01 01:01:00+00"},
                    {"tsdata_hourly", "2023-12-31 23:00:00+00", "2024-01-01 01:01:10+00", "2023-12-31 23:00:00+00",
                     "2024-01-01 01:00:00+00"},
                    {"tsdata_daily", "2023-12-31 00:00:00+00", "2024-01-02 00:00:00+00", "2023-12-31 00:00:00+00",
                     "2024-01-02 00:00:00+00"}}));
}

TEST(StandinRefresh, RecomputesOnlyTheBucketsOfTheWindow) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's refresh procedure and its log");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "SET TIME ZONE 'UTC'");
    insert_samples(conn.get());
    // This window covers all four hourly buckets that hold samples.
    refresh(conn.get(), "tsdata_hourly", "2024-01-01 00:00:00+00", "2024-01-04 00:00:00+00");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT string_agg(bucket_hour || '/' || tag_id, ',' ORDER BY 1)"
                          " FROM tsdata_hourly"),
              "2024-01-01 00:00:00+00/1,2024-01-01 00:00:00+00/2,2024-01-03 10:00:00+00/1,2024-01-03 11:00:00+00/1");

    exec(conn.get(), "DELETE FROM tsdata WHERE tag_id = 2");
    exec(conn.get(), "UPDATE tsdata SET value = 8 WHERE tag_id = 1");
    // This window ends at 2024-01-03 11:00, so the 11:00 bucket lies outside it and keeps its old
    // max 6. Tag 2's row disappears and the other two buckets now show 8.
    refresh(conn.get(), "tsdata_hourly", "2024-01-01 00:00:00+00", "2024-01-03 11:00:00+00");
    EXPECT_EQ(rows_of(conn.get(), "SELECT bucket_hour, tag_id, max_value FROM tsdata_hourly ORDER BY 1, 2"),
              (Rows{{"2024-01-01 00:00:00+00", "1", "8"},
                    {"2024-01-03 10:00:00+00", "1", "8"},
                    {"2024-01-03 11:00:00+00", "1", "6"}}));
}

TEST(StandinRefresh, OpenWindowsRefreshEverything) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's refresh procedure and its log");
    ScratchDatabase db;
    auto conn = db.connect();
    insert_samples(conn.get());
    // NULL bounds open the window on both sides: two 2024-01-01 buckets and one 2024-01-03 bucket
    // give 3.
    exec(conn.get(), "CALL refresh_continuous_aggregate('tsdata_daily', NULL, NULL)");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_daily"), "3");
    exec(conn.get(), "DELETE FROM tsdata WHERE time_stamp >= '2024-01-02'");
    // Refreshing from 2024-01-02 with an open end drops the emptied 2024-01-03 bucket and leaves
    // the 2024-01-01 rows before the window untouched, giving 2.
    exec(conn.get(), "CALL refresh_continuous_aggregate('tsdata_daily', '2024-01-02 00:00+00'::timestamptz, NULL)");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_daily"), "2");
}

}  // namespace
