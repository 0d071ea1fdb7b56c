// The install script of the retention objects and the server functions it creates.
#include "retainkit_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zelq::retainkit {
namespace {

using namespace zelq::retainkit::test;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Reads the whole file in binary mode, so line endings are compared byte for byte with the
// embedded text. A file that cannot be opened yields an empty string, which then fails the
// comparison.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The status and SQLSTATE of one statement that is expected to fail.
std::string failing_state(PGconn* conn, const std::string& sql) {
    // PQexec is called directly so that the failure comes back as a result to inspect. The
    // statement is streamed into the message of a failed expectation, so the report shows which
    // one did not fail.
    PgResultPtr result(PQexec(conn, sql.c_str()));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_FATAL_ERROR) << sql;
    return sqlstate_of(result.get());
}

// Ties each embedded SQL text to its file in the sql folder, so changing one without the other
// fails here. It also pins the target list, because retention_jobs and the expected strings below
// follow this order.
TEST(InstallTexts, AreTheFilesOfTheSqlFolder) {
    EXPECT_EQ(std::string(RETENTION_CONFIG_SQL), file_text(RETAINKIT_SQL_DIR "/retention_objects.sql"));
    EXPECT_EQ(std::string(INSTALL_POLICIES_SQL), file_text(RETAINKIT_SQL_DIR "/install_policies.sql"));
    // The configuration text starts with a newline and then a SQL comment.
    EXPECT_EQ(std::string(RETENTION_CONFIG_SQL).substr(0, 3), "\n--");
    // ASSERT rather than EXPECT, so that indexing below never runs on a list of the wrong size.
    ASSERT_EQ(RETENTION_TARGETS.size(), 4u);
    EXPECT_EQ(RETENTION_TARGETS[0], "tsdata");
    EXPECT_EQ(RETENTION_TARGETS[1], "tsdata_minutely");
    EXPECT_EQ(RETENTION_TARGETS[2], "tsdata_hourly");
    EXPECT_EQ(RETENTION_TARGETS[3], "tsdata_daily");
}

// Each test gets its own scratch database. SetUp strips the retention objects, so the script meets
// a database that has none of them yet.
class InstallScript : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = database_.connect();
        strip_retention_objects(conn_.get());
    }

    ScratchDatabase database_;
    PgConnPtr conn_;
};

// The default row is 1200 months and 0 days, which the interval text prints as 100 years. That
// value reaches all four targets.
TEST_F(InstallScript, FreshDatabaseGetsTheRowAndHundredYearPolicies) {
    exec(conn_.get(), RETENTION_CONFIG_SQL);
    EXPECT_EQ(setting_row(conn_.get()), "1200,0");
    EXPECT_EQ(retention_jobs(conn_.get()),
              "tsdata=100 years;tsdata_minutely=100 years;tsdata_hourly=100 years;tsdata_daily=100 years");
    // Each function is looked up by its full signature, so an overload with other arguments does
    // not count.
    for (const char* object :
         {"to_regprocedure('public.update_modified_column()')",
          "to_regprocedure('public.apply_global_retention_policy()')",
          "to_regprocedure('public.retention_target_ok(text)')", "to_regprocedure('public.ensure_retention_policy()')",
          "to_regprocedure('public.apply_retention_policy()')"}) {
        EXPECT_TRUE(exists(conn_.get(), std::string(object) + " IS NOT NULL")) << object;
    }
    // NOT tgisinternal leaves out the triggers PostgreSQL makes for constraints, so only the
    // script's two triggers are listed, sorted by name.
    EXPECT_EQ(query_value(conn_.get(),
                          "SELECT string_agg(tgname, ',' ORDER BY tgname) FROM pg_trigger"
                          " WHERE tgrelid = 'public.global_retention_config'::regclass AND NOT tgisinternal"),
              "trg_set_timestamp,trg_update_global_retention");
    // Only these two names are selected, so the primary key and any other constraint do not enter
    // the list.
    EXPECT_EQ(query_value(conn_.get(),
                          "SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint"
                          " WHERE conrelid = 'public.global_retention_config'::regclass"
                          " AND conname IN ('singleton_check', 'positive_duration')"),
              "positive_duration,singleton_check");
    // The deletion guard is a rule, looked up by name in pg_rules.
    EXPECT_TRUE(exists(conn_.get(), "EXISTS (SELECT 1 FROM pg_rules WHERE rulename = 'rule_prevent_deletion')"));
}

// updated_at is pinned first with the stamping trigger off. If the second run touched the row,
// trg_set_timestamp would move updated_at, and the retention trigger would re-create the jobs with
// new ids. An unchanged stamp and unchanged ids together show that no update ran.
TEST_F(InstallScript, SecondRunChangesNoRowAndFiresNoTrigger) {
    exec(conn_.get(), RETENTION_CONFIG_SQL);
    set_updated_at(conn_.get(), "2001-02-03 04:05:06+00");
    const std::string job_ids = retention_job_ids(conn_.get());
    PgResultPtr second = exec(conn_.get(), RETENTION_CONFIG_SQL);
    EXPECT_EQ(setting_row(conn_.get()), "1200,0");
    EXPECT_EQ(query_value(conn_.get(), "SELECT count(*) FROM global_retention_config"), "1");
    EXPECT_EQ(query_value(conn_.get(), "SELECT updated_at = '2001-02-03 04:05:06+00' FROM global_retention_config"),
              "t");
    EXPECT_EQ(retention_job_ids(conn_.get()), job_ids);
}

// Each legacy row is tried on a freshly stripped database. The old table shape has no
// positive_duration constraint, so a zero row and an all-null row can both exist before the script
// runs.
TEST_F(InstallScript, LegacyRowWithoutPeriodBecomesHundredYears) {
    for (const char* legacy_row : {"(0, 0)", "(NULL, NULL)"}) {
        strip_retention_objects(conn_.get());
        exec(conn_.get(),
             "CREATE TABLE public.global_retention_config ("
             " id boolean PRIMARY KEY DEFAULT true, retention_months integer, retention_days integer,"
             " updated_at timestamptz DEFAULT now(), CONSTRAINT singleton_check CHECK (id))");
        // The casts are needed because NULL literals in VALUES would otherwise resolve to text,
        // which an integer column does not accept.
        exec(conn_.get(),
             std::string("INSERT INTO public.global_retention_config"
                         " (retention_months, retention_days, updated_at) SELECT m::int, d::int, '2001-01-01'"
                         " FROM (VALUES ") +
                 legacy_row + ") AS v(m, d)");
        exec(conn_.get(), RETENTION_CONFIG_SQL);
        EXPECT_EQ(setting_row(conn_.get()), "1200,0") << legacy_row;
        // updated_at moving past 2001 shows the row was rewritten by an UPDATE that fired the
        // stamping trigger.
        EXPECT_EQ(query_value(conn_.get(), "SELECT updated_at > '2001-01-01' FROM global_retention_config"), "t");
        EXPECT_EQ(retention_jobs(conn_.get()),
                  "tsdata=100 years;tsdata_minutely=100 years;tsdata_hourly=100 years;tsdata_daily=100 years");
    }
}

// DELETE reports 0 rows because the rule turns it into nothing. An INSERT without id takes the
// default true and collides with the primary key (23505). id false breaks singleton_check (23514),
// and zeroing both counts breaks positive_duration (23514).
TEST_F(InstallScript, TheRowCannotBeDeletedDoubledOrZeroed) {
    exec(conn_.get(), RETENTION_CONFIG_SQL);
    PgResultPtr deleted = exec(conn_.get(), "DELETE FROM global_retention_config");
    EXPECT_STREQ(PQcmdTuples(deleted.get()), "0");
    EXPECT_EQ(setting_row(conn_.get()), "1200,0");
    EXPECT_EQ(failing_state(conn_.get(), "INSERT INTO global_retention_config (retention_months) VALUES (3)"), "23505");
    EXPECT_EQ(
        failing_state(conn_.get(), "INSERT INTO global_retention_config (id, retention_months) VALUES (false, 3)"),
        "23514");
    EXPECT_EQ(failing_state(conn_.get(), "UPDATE global_retention_config SET retention_months = 0, retention_days = 0"),
              "23514");
    EXPECT_EQ(setting_row(conn_.get()), "1200,0");
}

// 2 months and 5 days reach every job as the interval text "2 mons 5 days", and the stamping
// trigger moves updated_at.
TEST_F(InstallScript, WritingThePeriodReplacesThePolicies) {
    exec(conn_.get(), RETENTION_CONFIG_SQL);
    set_updated_at(conn_.get(), "2001-01-01");
    exec(conn_.get(), "UPDATE global_retention_config SET retention_months = 2, retention_days = 5");
    EXPECT_EQ(retention_jobs(conn_.get()),
              "tsdata=2 mons 5 days;tsdata_minutely=2 mons 5 days;tsdata_hourly=2 mons 5 days;"
              "tsdata_daily=2 mons 5 days");
    EXPECT_EQ(query_value(conn_.get(), "SELECT updated_at > '2001-01-01' FROM global_retention_config"), "t");
    // An update of other columns only does not touch the policies.
    const std::string job_ids = retention_job_ids(conn_.get());
    // Only updated_at is assigned, so the retention trigger does not fire and the job ids stay the
    // same.
    exec(conn_.get(), "UPDATE global_retention_config SET updated_at = now()");
    EXPECT_EQ(retention_job_ids(conn_.get()), job_ids);
    // Naming a count re-applies, even when the value stays.
    exec(conn_.get(), "UPDATE global_retention_config SET retention_days = 5");
    EXPECT_NE(retention_job_ids(conn_.get()), job_ids);
}

// The bare database is made from template0, so it has no TimescaleDB. The script fails, and the
// failure also rolls back the table and functions created before the failing statement.
TEST_F(InstallScript, ScriptOnADatabaseWithoutTimescaleDbLeavesNothing) {
    ScratchDatabase bare("template0", "zelq_rk_bare");
    PgConnPtr conn = bare.connect();
    PgResultPtr result(PQexec(conn.get(), RETENTION_CONFIG_SQL));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_FATAL_ERROR);
    EXPECT_TRUE(exists(conn.get(), "to_regclass('public.global_retention_config') IS NULL"));
    EXPECT_TRUE(exists(conn.get(), "to_regprocedure('public.update_modified_column()') IS NULL"));
}

// Every test here starts from a freshly installed script: the 1200,0 row and four 100-year jobs.
// summary() returns the text of ensure_retention_policy().
class EnsurePolicy : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = database_.connect();
        strip_retention_objects(conn_.get());
        exec(conn_.get(), RETENTION_CONFIG_SQL);
    }
    std::string summary() { return query_value(conn_.get(), "SELECT public.ensure_retention_policy()"); }

    ScratchDatabase database_;
    PgConnPtr conn_;
};

// The summary reads: 4 ready, 0 newly applied, 0 targets missing. Unchanged job ids show that
// ready policies are not re-created. apply_retention_policy() reports the same outcome.
TEST_F(EnsurePolicy, MatchingPoliciesAreLeftAlone) {
    const std::string job_ids = retention_job_ids(conn_.get());
    EXPECT_EQ(summary(), "保留策略 100 years：已就绪 4 个，新应用 0 个，目标不存在 0 个");
    EXPECT_EQ(retention_job_ids(conn_.get()), job_ids);
    EXPECT_EQ(query_value(conn_.get(), "SELECT public.apply_retention_policy()"),
              "保留策略 100 years：已就绪 4 个，新应用 0 个，目标不存在 0 个");
}

// After these calls, tsdata_hourly has no policy and tsdata has a 7-day one. Both are applied,
// while tsdata_minutely and tsdata_daily count as the 2 ready.
TEST_F(EnsurePolicy, MissingOrDifferentPoliciesAreApplied) {
    exec(conn_.get(), "SELECT remove_retention_policy('tsdata_hourly')");
    exec(conn_.get(), "SELECT remove_retention_policy('tsdata')");
    exec(conn_.get(), "SELECT add_retention_policy('tsdata', drop_after => INTERVAL '7 days')");
    EXPECT_EQ(summary(), "保留策略 100 years：已就绪 2 个，新应用 2 个，目标不存在 0 个");
    EXPECT_EQ(retention_jobs(conn_.get()),
              "tsdata=100 years;tsdata_minutely=100 years;tsdata_hourly=100 years;tsdata_daily=100 years");
}

// The trigger first sets every job to 1 month. With the trigger disabled, the row is then changed
// to 30 days without touching the jobs. All 4 still count as ready, because interval comparison
// takes a month as 30 days. The summary names the row's 30 days, while the jobs keep 1 mon.
TEST_F(EnsurePolicy, AMonthCountsAsThirtyDays) {
    exec(conn_.get(), "UPDATE global_retention_config SET retention_months = 1, retention_days = 0");
    exec(conn_.get(), "ALTER TABLE global_retention_config DISABLE TRIGGER trg_update_global_retention");
    exec(conn_.get(), "UPDATE global_retention_config SET retention_months = 0, retention_days = 30");
    exec(conn_.get(), "ALTER TABLE global_retention_config ENABLE TRIGGER trg_update_global_retention");
    EXPECT_EQ(summary(), "保留策略 30 days：已就绪 4 个，新应用 0 个，目标不存在 0 个");
    EXPECT_EQ(retention_jobs(conn_.get()), "tsdata=1 mon;tsdata_minutely=1 mon;tsdata_hourly=1 mon;tsdata_daily=1 mon");
}

TEST_F(EnsurePolicy, WithoutAPeriodEveryPolicyIsRemoved) {
    // TRUNCATE empties the table despite the rule, which only rewrites DELETE.
    exec(conn_.get(), "TRUNCATE global_retention_config");
    EXPECT_EQ(summary(), "保留策略未配置；本次移除旧策略 4 个；目标不存在 0 个");
    EXPECT_EQ(retention_jobs(conn_.get()), "");
    // A second call finds nothing left to remove, so it reports 0.
    EXPECT_EQ(summary(), "保留策略未配置；本次移除旧策略 0 个；目标不存在 0 个");
}

TEST(EnsurePolicyTargets, TargetsThatAreNoHypertableOrAggregateAreSkipped) {
    // tsdata is a hypertable, tsdata_minutely a plain table, the other two are missing.
    ScratchDatabase database("template0", "zelq_rk_targets");
    PgConnPtr conn = database.connect();
    exec(conn.get(), "CREATE EXTENSION timescaledb");
    exec(conn.get(), "CREATE TABLE tsdata (time_stamp timestamptz NOT NULL, tag_id integer, value float8)");
    exec(conn.get(), "SELECT create_hypertable('tsdata', 'time_stamp')");
    exec(conn.get(), "CREATE TABLE tsdata_minutely (x integer)");

    std::vector<std::string> warnings;
    // The notice receiver collects only WARNING messages into the vector. It reads the
    // non-localized severity, so the check does not depend on the server's language.
    PQsetNoticeReceiver(
        conn.get(),
        [](void* sink, const PGresult* notice) {
            if (std::string(PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED)) == "WARNING") {
                static_cast<std::vector<std::string>*>(sink)->push_back(
                    PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY));
            }
        },
        &warnings);
    exec(conn.get(), RETENTION_CONFIG_SQL);
    EXPECT_EQ(setting_row(conn.get()), "1200,0");
    ASSERT_EQ(warnings.size(), 1u);
    // rfind at position 0 is a prefix test. The rest of the message is the server's own error
    // text.
    EXPECT_EQ(warnings[0].rfind("Failed to set retention policy for tsdata_minutely: ", 0), 0u) << warnings[0];
    // Only the hypertable got a policy. The plain table produced the warning, and the two missing
    // targets were passed over without one.
    EXPECT_EQ(retention_jobs(conn.get()), "tsdata=100 years");

    // The plain table is counted with the missing targets, so 1 is ready and 3 do not exist.
    EXPECT_EQ(query_value(conn.get(), "SELECT public.ensure_retention_policy()"),
              "保留策略 100 years：已就绪 1 个，新应用 0 个，目标不存在 3 个");
    exec(conn.get(), "TRUNCATE global_retention_config");
    EXPECT_EQ(query_value(conn.get(), "SELECT public.ensure_retention_policy()"),
              "保留策略未配置；本次移除旧策略 1 个；目标不存在 3 个");
}

// The coalesce picks start_offset for the refresh jobs and compress_after for the compression
// jobs, one column per job kind.
TEST(InstallPolicies, RunsOnceAndAppliesTheSetting) {
    ScratchDatabase database;
    PgConnPtr conn = database.connect();
    exec(conn.get(), "SELECT install_policies()");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT string_agg(proc_name || ':' || hypertable_name || ':' ||"
                          " coalesce(config ->> 'start_offset', config ->> 'compress_after'), ','"
                          " ORDER BY proc_name, hypertable_name) FROM timescaledb_information.jobs"
                          " WHERE proc_name <> 'policy_retention'"),
              "policy_compression:tsdata_daily:60 days,policy_compression:tsdata_hourly:10 days,"
              "policy_compression:tsdata_minutely:1 day,policy_refresh_continuous_aggregate:tsdata_daily:30 days,"
              "policy_refresh_continuous_aggregate:tsdata_hourly:2 days,"
              "policy_refresh_continuous_aggregate:tsdata_minutely:02:00:00");
    EXPECT_EQ(retention_jobs(conn.get()),
              "tsdata=100 years;tsdata_minutely=100 years;tsdata_hourly=100 years;tsdata_daily=100 years");
    const std::string jobs = query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.jobs");
    // A second call fails outright, and the unchanged job count shows it added no job before
    // failing.
    PgResultPtr again(PQexec(conn.get(), "SELECT install_policies()"));
    EXPECT_EQ(PQresultStatus(again.get()), PGRES_FATAL_ERROR);
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.jobs"), jobs);
}

}  // namespace
}  // namespace zelq::retainkit
