// Retention, refresh and compression policies of the TimescaleDB stand-in, and the jobs view.
#include "standin_support.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelq::server_tests::NoticeLog;
using zelq::server_tests::rows_of;
using zelq::server_tests::run;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// The template may already carry retention policies (the retention setting's seed row sets
// them); every test starts without any.
void remove_retention_policies(PGconn* conn) {
    // unnest lets one statement cover all four names. With if_exists, a relation that has no
    // policy raises only a "skipping" notice, so a NoticeLog attached before this call would
    // record those notices.
    exec(conn,
         "SELECT remove_retention_policy(t, if_exists => true)"
         " FROM unnest(ARRAY['tsdata', 'tsdata_minutely', 'tsdata_hourly', 'tsdata_daily']) t");
}

// Setup for the cases that need a relation that is neither a hypertable nor an aggregate; each
// case using it expects SQLSTATE TS001.
const char* const kPlainTable = "CREATE TABLE public.plain_table (time_stamp timestamptz, v real)";
// An aggregate whose compression is not enabled.
const char* const kUncompressedAggregate =
    "SELECT _timescaledb_standin.create_continuous_aggregate('public.tsdata_plain_agg', 'public.tsdata',"
    " INTERVAL '1 hour', $q$SELECT time_bucket(INTERVAL '1 hour', time_stamp) AS bucket, tag_id, max(value) AS top"
    " FROM public.tsdata WHERE time_stamp >= $1 AND time_stamp < $2 GROUP BY 1, 2$q$)";
// Used as both setup and statement in a duplicate case: running it twice inside one transaction is
// what makes the second call find an existing policy.
const char* const kRetentionTsdata = "SELECT add_retention_policy('tsdata', drop_after => INTERVAL '30 days')";
// Its 1 minute schedule, 1 minute end offset and 2 hours start offset reappear in the jobs test's
// first expected row as "00:01:00", "00:01:00" and "02:00:00".
const char* const kRefreshMinutely =
    "SELECT add_continuous_aggregate_policy('tsdata_minutely', start_offset => INTERVAL '2 hours',"
    " end_offset => INTERVAL '1 minute', schedule_interval => INTERVAL '1 minute')";
// The second positional argument is the compress-after age; the jobs test checks that each
// compression job stores one under compress_after.
const char* const kCompressHourly = "SELECT add_compression_policy('tsdata_hourly', INTERVAL '10 days')";

// One row of the table-driven test: the setup statements run first, then the statement, whose
// outcome is compared either with sqlstate and message or with the success expectations.
struct PolicyCase {
    // Passed to SCOPED_TRACE so that a failing assertion names its case.
    const char* name;
    // Run with exec before the NoticeLog is attached, so their notices are never compared.
    std::vector<std::string> setup;
    std::string statement;
    std::string sqlstate;  // empty: the statement succeeds
    std::string message;   // error message, or the one notice expected on success
    std::string result;    // first value on success: "-1", "job id" (a new id) or "" (not read)
};

// The cases share one connection and are isolated by a transaction each, so no case sees the
// policies of an earlier one.
TEST(StandinPolicies, RulesOfAddingAndRemoving) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's policy functions and their texts");
    // Success cases whose result is "-1" are the if_not_exists skips: the call returns -1 instead
    // of a job id and emits one skipping notice. The under-two-buckets case asks tsdata_daily for
    // 30 hours minus 0, a window shorter than two daily buckets (48 hours), and expects 22023.
    const std::vector<PolicyCase> cases = {
        {"retention added", {}, kRetentionTsdata, "", "", "job id"},
        {"second retention policy without if_not_exists",
         {kRetentionTsdata},
         kRetentionTsdata,
         "42710",
         "retention policy already exists for hypertable \"tsdata\"",
         ""},
        {"second retention policy with if_not_exists",
         {kRetentionTsdata},
         "SELECT add_retention_policy('tsdata', drop_after => INTERVAL '30 days', if_not_exists => true)",
         "",
         "retention policy already exists for hypertable \"tsdata\", skipping",
         "-1"},
        {"retention policy on an aggregate",
         {},
         "SELECT add_retention_policy('tsdata_daily'::regclass, drop_after => INTERVAL '1 year', if_not_exists => "
         "true)",
         "",
         "",
         "job id"},
        {"retention policy on a plain table",
         {kPlainTable},
         "SELECT add_retention_policy('plain_table', drop_after => INTERVAL '30 days')",
         "TS001",
         "\"plain_table\" is not a hypertable or a continuous aggregate",
         ""},
        {"retention policy on a missing relation",
         {},
         "SELECT add_retention_policy('no_such_table', drop_after => INTERVAL '30 days')",
         "42P01",
         "relation \"no_such_table\" does not exist",
         ""},
        {"removing a missing retention policy",
         {},
         "SELECT remove_retention_policy('tsdata')",
         "42704",
         "retention policy not found for hypertable \"tsdata\"",
         ""},
        {"removing a missing retention policy with if_exists",
         {},
         "SELECT remove_retention_policy('tsdata', if_exists => true)",
         "",
         "retention policy not found for hypertable \"tsdata\", skipping",
         ""},
        {"removing a retention policy from a plain table",
         {kPlainTable},
         "SELECT remove_retention_policy('plain_table', if_exists => true)",
         "TS001",
         "\"plain_table\" is not a hypertable or a continuous aggregate",
         ""},
        {"second refresh policy without if_not_exists",
         {kRefreshMinutely},
         kRefreshMinutely,
         "42710",
         "continuous aggregate policy already exists for \"tsdata_minutely\"",
         ""},
        {"second refresh policy with if_not_exists",
         {kRefreshMinutely},
         "SELECT add_continuous_aggregate_policy('tsdata_minutely', start_offset => INTERVAL '2 hours',"
         " end_offset => INTERVAL '1 minute', schedule_interval => INTERVAL '1 minute', if_not_exists => true)",
         "",
         "continuous aggregate policy already exists for \"tsdata_minutely\", skipping",
         "-1"},
        {"refresh policy on a hypertable",
         {},
         "SELECT add_continuous_aggregate_policy('tsdata', start_offset => INTERVAL '2 hours',"
         " end_offset => INTERVAL '1 minute', schedule_interval => INTERVAL '1 minute')",
         "22023",
         "\"tsdata\" is not a continuous aggregate",
         ""},
        {"refresh policy window under two buckets",
         {},
         "SELECT add_continuous_aggregate_policy('tsdata_daily', start_offset => INTERVAL '30 hours',"
         " end_offset => INTERVAL '0', schedule_interval => INTERVAL '1 hour')",
         "22023",
         "policy refresh window too small",
         ""},
        {"second compression policy without if_not_exists",
         {kCompressHourly},
         kCompressHourly,
         "42710",
         "compression policy already exists for hypertable or continuous aggregate \"tsdata_hourly\"",
         ""},
        {"second compression policy with if_not_exists",
         {kCompressHourly},
         "SELECT add_compression_policy('tsdata_hourly', INTERVAL '10 days', if_not_exists => true)",
         "",
         "compression policy already exists for hypertable \"tsdata_hourly\", skipping",
         "-1"},
        {"compression policy on an aggregate without compression",
         {kUncompressedAggregate},
         "SELECT add_compression_policy('tsdata_plain_agg', INTERVAL '1 day')",
         "55000",
         "compression not enabled on continuous aggregate \"tsdata_plain_agg\"",
         ""},
        {"compression policy on a plain table",
         {kPlainTable},
         "SELECT add_compression_policy('plain_table', INTERVAL '1 day')",
         "TS001",
         "\"plain_table\" is not a hypertable or a continuous aggregate",
         ""},
    };
    // No case creates tsdata or its aggregates; they must already exist in the scratch database.
    ScratchDatabase db;
    auto conn = db.connect();
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a transaction of its own, rolled back at the end.
        exec(conn.get(), "BEGIN");
        // Done inside the transaction, so the removal of template policies is undone together with
        // everything else at ROLLBACK.
        remove_retention_policies(conn.get());
        for (const std::string& statement : c.setup) {
            exec(conn.get(), statement);
        }
        // Attached after setup, so only notices from the statement under test are recorded; it is
        // destroyed at the end of the iteration, which restores the previous receiver.
        NoticeLog notices(conn.get());
        // run reports a failure in the outcome rather than stopping the test, which lets error
        // cases compare the SQLSTATE and primary message.
        auto outcome = run(conn.get(), c.statement);
        if (c.sqlstate.empty()) {
            ASSERT_TRUE(outcome.ok) << outcome.message;
            if (c.result == "job id") {
                // std::stoi parses the returned job id; every new id must be at least 1000.
                EXPECT_GE(std::stoi(PQgetvalue(outcome.result.get(), 0, 0)), 1000);
            } else if (!c.result.empty()) {
                EXPECT_EQ(PQgetvalue(outcome.result.get(), 0, 0), c.result);
            }
            // A success case expects either no notice or exactly its one message; any extra notice
            // fails the comparison.
            EXPECT_EQ(notices.messages(),
                      c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        } else {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.sqlstate, c.sqlstate);
            EXPECT_EQ(outcome.message, c.message);
        }
        // After a failed statement the transaction is aborted, but ROLLBACK is still accepted and
        // discards the setup and the policies before the next case.
        exec(conn.get(), "ROLLBACK");
    }
}

// All policies are added in one session outside any transaction. The test then checks the rows and
// config JSON of the jobs view, and that removing the retention policy also removes its job.
TEST(StandinPolicies, JobsViewListsAggregatePoliciesUnderTheViewName) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's policy functions and their texts");
    ScratchDatabase db;
    auto conn = db.connect();
    remove_retention_policies(conn.get());
    // The calls of install_policies(), then a retention period on the hypertable.
    exec(conn.get(), kRefreshMinutely);
    exec(conn.get(),
         "SELECT add_continuous_aggregate_policy('tsdata_hourly', start_offset => INTERVAL '2 days',"
         " end_offset => INTERVAL '5 minutes', schedule_interval => INTERVAL '1 hour')");
    exec(conn.get(),
         "SELECT add_continuous_aggregate_policy('tsdata_daily', start_offset => INTERVAL '30 days',"
         " end_offset => INTERVAL '30 minutes', schedule_interval => INTERVAL '1 day')");
    exec(conn.get(), "SELECT add_compression_policy('tsdata_minutely', INTERVAL '1 day')");
    exec(conn.get(), kCompressHourly);
    exec(conn.get(), "SELECT add_compression_policy('tsdata_daily', INTERVAL '60 days')");
    exec(conn.get(), kRetentionTsdata);

    // Rows are in job_id order, which follows the order of the add calls above. The view must hold
    // exactly these seven jobs. Compression and retention schedules ("12:00:00", "1 day") are not
    // passed by the calls. Those jobs show "[null]" offsets because their config lacks those keys.
    const std::vector<std::vector<std::string>> expected = {
        {"Refresh Continuous Aggregate Policy", "00:01:00", "_timescaledb_functions",
         "policy_refresh_continuous_aggregate", "postgres", "true", "public", "tsdata_minutely", "00:01:00",
         "02:00:00"},
        {"Refresh Continuous Aggregate Policy", "01:00:00", "_timescaledb_functions",
         "policy_refresh_continuous_aggregate", "postgres", "true", "public", "tsdata_hourly", "00:05:00", "2 days"},
        {"Refresh Continuous Aggregate Policy", "1 day", "_timescaledb_functions",
         "policy_refresh_continuous_aggregate", "postgres", "true", "public", "tsdata_daily", "00:30:00", "30 days"},
        {"Compression Policy", "12:00:00", "_timescaledb_functions", "policy_compression", "postgres", "true", "public",
         "tsdata_minutely", "[null]", "[null]"},
        {"Compression Policy", "12:00:00", "_timescaledb_functions", "policy_compression", "postgres", "true", "public",
         "tsdata_hourly", "[null]", "[null]"},
        {"Compression Policy", "12:00:00", "_timescaledb_functions", "policy_compression", "postgres", "true", "public",
         "tsdata_daily", "[null]", "[null]"},
        {"Retention Policy", "1 day", "_timescaledb_functions", "policy_retention", "postgres", "true", "public",
         "tsdata", "[null]", "[null]"},
    };
    // regexp_replace strips the trailing " [N]" from each application name, so the expected rows
    // need no ids. scheduled::text renders the boolean as "true".
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT regexp_replace(application_name, ' \\[[0-9]+\\]$', ''), schedule_interval,"
                      " proc_schema, proc_name, owner, scheduled::text, hypertable_schema, hypertable_name,"
                      " config ->> 'end_offset', config ->> 'start_offset'"
                      " FROM timescaledb_information.jobs ORDER BY job_id"),
              expected);
    // The application name ends in the job's id.
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs"
                          " WHERE application_name NOT LIKE '% [' || job_id || ']'"),
              "0");

    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT j.config ->> 'drop_after', (j.config ->> 'hypertable_id')::int = h.id"
                      " FROM timescaledb_information.jobs j, _timescaledb_standin.hypertable h"
                      " WHERE j.proc_name = 'policy_retention' AND h.table_name = 'tsdata'"),
              (std::vector<std::vector<std::string>>{{"30 days", "t"}}));
    // All three compression jobs, one per aggregate, must carry compress_after in their config.
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs"
                          " WHERE proc_name = 'policy_compression' AND config ->> 'compress_after' IS NOT NULL"),
              "3");

    // Without if_exists this raises 42704 when no policy exists; here one exists, so the call
    // succeeds and its job leaves the view.
    exec(conn.get(), "SELECT remove_retention_policy('tsdata')");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs WHERE proc_name = 'policy_retention'"),
              "0");
}

// The add and remove functions are called from PL/pgSQL with a text variable as target, covering a
// hypertable and an aggregate in one loop.
TEST(StandinPolicies, TextTargetsAndRetentionRoundTripAsTheRetentionTriggerUsesThem) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's policy functions and their texts");
    ScratchDatabase db;
    auto conn = db.connect();
    remove_retention_policies(conn.get());
    // A text variable for the relation, the interval by name, then the interval read back.
    exec(conn.get(),
         "DO $$ DECLARE _target text; BEGIN"
         " FOREACH _target IN ARRAY ARRAY['tsdata', 'tsdata_hourly'] LOOP"
         "   PERFORM remove_retention_policy(_target, if_exists => true);"
         "   PERFORM add_retention_policy(_target, drop_after => make_interval(months => 1200, days => 0));"
         " END LOOP; END $$");
    // make_interval(months => 1200) is 1200 / 12 = 100 years, so each stored drop_after must read
    // back as an interval equal to INTERVAL '100 years'. Sorting by name puts tsdata before
    // tsdata_hourly.
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT hypertable_name, (config ->> 'drop_after')::interval = INTERVAL '100 years'"
                      " FROM timescaledb_information.jobs WHERE proc_name = 'policy_retention'"
                      " ORDER BY hypertable_name"),
              (std::vector<std::vector<std::string>>{{"tsdata", "t"}, {"tsdata_hourly", "t"}}));
}

}  // namespace
