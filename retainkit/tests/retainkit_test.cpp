// retention_structure_ready, ensure_retention and retention_status.
#include "retainkit_support.h"

#include <gtest/gtest.h>

namespace zelq::retainkit {
namespace {

using namespace zelq::retainkit::test;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Used with exists(), and prefixed with "NOT " where the function must be absent.
constexpr const char* kInstallPoliciesPresent = "to_regprocedure('public.install_policies()') IS NOT NULL";
// The summary of ensure_retention when all four targets already have their 100-year policy: 4
// ready, none applied, none missing.
constexpr const char* kReadySummary = "保留策略 100 years：已就绪 4 个，新应用 0 个，目标不存在 0 个";

// These tests use the scratch database as it comes. The first assertions show it already holds the
// structure, the 1200,0 row and the 100-year jobs.
class Retainkit : public ::testing::Test {
protected:
    void SetUp() override { conn_ = database_.connect(); }

    ScratchDatabase database_;
    PgConnPtr conn_;
};

// Readiness fails when the update trigger or apply_retention_policy() is missing, or when
// everything is stripped. It holds again after the script is re-run.
TEST_F(Retainkit, ReadinessNeedsTableFunctionsAndTrigger) {
    EXPECT_TRUE(retention_structure_ready(conn_.get()));
    exec(conn_.get(), "DROP TRIGGER trg_update_global_retention ON global_retention_config");
    EXPECT_FALSE(retention_structure_ready(conn_.get()));
    exec(conn_.get(), RETENTION_CONFIG_SQL);
    EXPECT_TRUE(retention_structure_ready(conn_.get()));
    exec(conn_.get(), "DROP FUNCTION public.apply_retention_policy()");
    EXPECT_FALSE(retention_structure_ready(conn_.get()));
    strip_retention_objects(conn_.get());
    EXPECT_FALSE(retention_structure_ready(conn_.get()));
}

// Because the structure counts as ready, ensure_retention does not run the script.
// install_policies() stays absent whether the policies are applied or not.
TEST_F(Retainkit, ReadyDatabaseIsNotReinstalledWithoutForce) {
    // install_policies() is not probed: without it the structure still counts as ready.
    exec(conn_.get(), "DROP FUNCTION public.install_policies()");
    EXPECT_EQ(ensure_retention(conn_.get()), kReadySummary);
    EXPECT_TRUE(exists(conn_.get(), std::string("NOT ") + kInstallPoliciesPresent));
    EXPECT_EQ(ensure_retention(conn_.get(), /*apply_now=*/false), "structure only");
    EXPECT_TRUE(exists(conn_.get(), std::string("NOT ") + kInstallPoliciesPresent));
}

// force re-runs the script, which brings back install_policies(). The pinned updated_at and the
// unchanged job ids show the row was not rewritten and no policy was re-created.
TEST_F(Retainkit, ForceReinstallsWithoutChangingTheRow) {
    exec(conn_.get(), "DROP FUNCTION public.install_policies()");
    set_updated_at(conn_.get(), "2001-01-01");
    const std::string job_ids = retention_job_ids(conn_.get());
    EXPECT_EQ(ensure_retention(conn_.get(), /*apply_now=*/false, /*force=*/true), "structure only");
    EXPECT_TRUE(exists(conn_.get(), kInstallPoliciesPresent));
    EXPECT_EQ(query_value(conn_.get(), "SELECT updated_at = '2001-01-01' FROM global_retention_config"), "t");
    EXPECT_EQ(retention_job_ids(conn_.get()), job_ids);

    exec(conn_.get(), "DROP FUNCTION public.install_policies()");
    // With apply_now, the forced run still finds all four policies matching, so it reports them as
    // ready.
    EXPECT_EQ(ensure_retention(conn_.get(), /*apply_now=*/true, /*force=*/true), kReadySummary);
    EXPECT_TRUE(exists(conn_.get(), kInstallPoliciesPresent));
}

// From a stripped database, the default call installs the structure and applies the 100-year
// period.
TEST_F(Retainkit, MissingStructureIsInstalledAndApplied) {
    strip_retention_objects(conn_.get());
    EXPECT_EQ(ensure_retention(conn_.get()), kReadySummary);
    EXPECT_TRUE(retention_structure_ready(conn_.get()));
    EXPECT_EQ(setting_row(conn_.get()), "1200,0");
    EXPECT_EQ(retention_jobs(conn_.get()),
              "tsdata=100 years;tsdata_minutely=100 years;tsdata_hourly=100 years;tsdata_daily=100 years");
    // install_policies() is defined but has not run: no job beyond the retention policies
    // (the extension's own jobs, such as telemetry, have ids below 1000).
    EXPECT_TRUE(exists(conn_.get(), kInstallPoliciesPresent));
    EXPECT_EQ(query_value(conn_.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs "
                          "WHERE proc_name <> 'policy_retention' AND job_id >= 1000"),
              "0");
}

// apply_now false returns "structure only" both for a plain install and for a forced one on a
// stripped database.
TEST_F(Retainkit, MissingStructureWithoutApplying) {
    strip_retention_objects(conn_.get());
    EXPECT_EQ(ensure_retention(conn_.get(), /*apply_now=*/false), "structure only");
    EXPECT_TRUE(retention_structure_ready(conn_.get()));
    EXPECT_TRUE(exists(conn_.get(), kInstallPoliciesPresent));
    strip_retention_objects(conn_.get());
    EXPECT_EQ(ensure_retention(conn_.get(), /*apply_now=*/false, /*force=*/true), "structure only");
    EXPECT_TRUE(retention_structure_ready(conn_.get()));
}

TEST_F(Retainkit, StatusOfAManagedDatabase) {
    const retention_status_record status = retention_status(conn_.get());
    EXPECT_TRUE(status.config_exists);
    EXPECT_EQ(status.months, std::optional<int>(1200));
    EXPECT_EQ(status.days, std::optional<int>(0));
    EXPECT_TRUE(status.job_exists);
    ASSERT_TRUE(status.drop_after.has_value());
    // drop_after is compared as an interval, so its text form does not matter.
    EXPECT_EQ(query_value(conn_.get(), "SELECT '" + *status.drop_after + "'::interval = '1200 months'"), "t");
}

// A truncated table still exists, but it gives no months or days. With the tsdata policy removed,
// job_exists is false.
TEST_F(Retainkit, StatusWithAnEmptyTableAndNoJob) {
    exec(conn_.get(), "TRUNCATE global_retention_config");
    exec(conn_.get(), "SELECT remove_retention_policy('tsdata')");
    const retention_status_record status = retention_status(conn_.get());
    EXPECT_TRUE(status.config_exists);
    EXPECT_FALSE(status.months.has_value());
    EXPECT_FALSE(status.days.has_value());
    EXPECT_FALSE(status.job_exists);
    EXPECT_FALSE(status.drop_after.has_value());
}

// A database without the extension or the table gives an all-empty status instead of an error.
TEST(RetainkitBare, StatusOfADatabaseWithoutAnything) {
    ScratchDatabase bare("template0", "zelq_rk_bare");
    PgConnPtr conn = bare.connect();
    const retention_status_record status = retention_status(conn.get());
    EXPECT_FALSE(status.config_exists);
    EXPECT_FALSE(status.months.has_value());
    EXPECT_FALSE(status.days.has_value());
    EXPECT_FALSE(status.job_exists);
    EXPECT_FALSE(status.drop_after.has_value());
    EXPECT_FALSE(retention_structure_ready(conn.get()));
}

// The error carries the server's message without its "ERROR:" prefix, together with a SQLSTATE.
// The failed install leaves no table behind.
TEST(RetainkitBare, FailingInstallCarriesTheServerErrorAndLeavesNothing) {
    ScratchDatabase bare("template0", "zelq_rk_bare");
    PgConnPtr conn = bare.connect();
    try {
        ensure_retention(conn.get());
        FAIL() << "the install succeeded without TimescaleDB";
    } catch (const RetentionError& error) {
        EXPECT_NE(std::string(error.what()).find("timescaledb_information"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("ERROR:"), std::string::npos) << error.what();
        EXPECT_FALSE(error.sqlstate().empty());
    }
    EXPECT_EQ(query_value(conn.get(), "SELECT to_regclass('public.global_retention_config') IS NULL"), "t");
}

// A null connection makes each of the three entry points throw RetentionError.
TEST(RetainkitBare, NoConnectionIsAFailure) {
    EXPECT_THROW(retention_structure_ready(nullptr), RetentionError);
    EXPECT_THROW(ensure_retention(nullptr), RetentionError);
    EXPECT_THROW(retention_status(nullptr), RetentionError);
}

}  // namespace
}  // namespace zelq::retainkit
