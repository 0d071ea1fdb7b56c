// The retention repair on connect and ensure_retention_structure().
#include "hostlink_test_support.h"
#include "retainkit_support.h"

namespace zelq::hostlink {
namespace {

using namespace zelq::hostlink::test;
using zelq::retainkit::test::strip_retention_objects;
using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// True only when both the config table and ensure_retention_policy() exist. to_regclass and
// to_regprocedure give NULL for a missing object instead of raising an error.
constexpr const char* kStructurePresent =
    "SELECT to_regclass('public.global_retention_config') IS NOT NULL"
    " AND to_regprocedure('public.ensure_retention_policy()') IS NOT NULL";

// What connect printed.
std::string connect_output(PostgreSQLConnection& handle) {
    ::testing::internal::CaptureStdout();
    bool connected = false;
    // If connect throws, the capture is ended before rethrowing, so no stdout capture stays open
    // into the next test.
    try {
        connected = handle.connect();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    // A connect that returns false fails the test, but its output is still returned for the other
    // checks.
    EXPECT_TRUE(connected);
    return ::testing::internal::GetCapturedStdout();
}

// The postgres database gets neither output nor the retention structure.
TEST(RetentionRepair, PostgresIsLeftAlone) {
    auto handle = handle_on("postgres");
    EXPECT_EQ(connect_output(*handle), "");
    PgConnPtr raw = connect_to("postgres");
    EXPECT_EQ(query_value(raw.get(), "SELECT to_regclass('public.global_retention_config') IS NULL"), "t");
}

TEST(RetentionRepair, UpToDateManagedDatabasePrintsTheSummary) {
    ScratchDatabase database;
    auto handle = handle_on(database.name());
    const std::string output = connect_output(*handle);
    // An up-to-date managed database prints exactly one summary line, here with counts 4, 0 and 0.
    EXPECT_EQ(output,
              "[retention] " + database.name() + ": 保留策略 100 years：已就绪 4 个，新应用 0 个，目标不存在 0 个\n");
    EXPECT_TRUE(handle->is_connected());
}

TEST(RetentionRepair, MissingStructureIsInstalledOnConnect) {
    ScratchDatabase database;
    {
        PgConnPtr raw = database.connect();
        // The retention objects are removed on a separate connection, closed at the block's end,
        // which leaves the handle's connect to repair them.
        strip_retention_objects(raw.get());
    }
    auto handle = handle_on(database.name());
    const std::string output = connect_output(*handle);
    EXPECT_TRUE(starts_with(output, "[retention] " + database.name() + ": 保留策略 100 years：")) << output;
    PgConnPtr raw = database.connect();
    EXPECT_EQ(query_value(raw.get(), kStructurePresent), "t");
    // The reinstalled config holds 1200 months and 0 days, the 100 years (100 × 12) that the
    // summary line names.
    EXPECT_EQ(query_value(raw.get(), "SELECT retention_months || ',' || retention_days FROM global_retention_config"),
              "1200,0");
    EXPECT_EQ(query_value(raw.get(), "SELECT to_regprocedure('public.install_policies()') IS NOT NULL"), "t");
}

TEST(RetentionRepair, PrefixInAnyCaseCountsAndTheNameIsShownAsGiven) {
    // ZeLQ_Mixed, copied from zelq_template, still gets the repair, and the line prints the name
    // in its own case.
    ScratchDatabase database("zelq_template", "ZeLQ_Mixed");
    {
        PgConnPtr raw = database.connect();
        strip_retention_objects(raw.get());
    }
    auto handle = handle_on(database.name());
    const std::string output = connect_output(*handle);
    EXPECT_TRUE(starts_with(output, "[retention] " + database.name() + ": 保留策略 ")) << output;
    PgConnPtr raw = database.connect();
    EXPECT_EQ(query_value(raw.get(), kStructurePresent), "t");
}

TEST(RetentionRepair, OtherNamesAreLeftAlone) {
    // This name gets no repair, even though it comes from the same template.
    ScratchDatabase database("zelq_template", "other_db");
    {
        PgConnPtr raw = database.connect();
        strip_retention_objects(raw.get());
    }
    auto handle = handle_on(database.name());
    EXPECT_EQ(connect_output(*handle), "");
    PgConnPtr raw = database.connect();
    EXPECT_EQ(query_value(raw.get(), "SELECT to_regclass('public.global_retention_config') IS NULL"), "t");
}

TEST(RetentionRepair, DatabaseWithoutTheExtensionIsSkippedAndStillConnects) {
    // Copied from template0, the database lacks what the script needs. Connect prints a skip line
    // with the error in parentheses, mentioning timescaledb_information, and still leaves a usable
    // connection.
    ScratchDatabase database("template0", "zelq_noext");
    auto handle = handle_on(database.name());
    const std::string output = connect_output(*handle);
    const std::string head = "[retention] " + database.name() + ": 自愈跳过 (";
    EXPECT_TRUE(starts_with(output, head)) << output;
    EXPECT_EQ(output.substr(output.size() - 2), ")\n") << output;
    EXPECT_NE(output.find("timescaledb_information"), std::string::npos) << output;
    EXPECT_TRUE(handle->is_connected());
    EXPECT_EQ(handle->execute_query("SELECT 1").rows[0][0], "1");
    // The failed script left nothing behind.
    EXPECT_EQ(handle->execute_query("SELECT to_regclass('public.global_retention_config') IS NULL").rows[0][0], "true");
}

TEST(RetentionRepair, EnsureRetentionStructureReportsWhetherItWasMissing) {
    ScratchDatabase database;
    auto handle = handle_on(database.name());
    // Connects first, so the repair on connect runs before the objects are removed.
    connect_output(*handle);
    {
        PgConnPtr raw = database.connect();
        strip_retention_objects(raw.get());
    }
    EXPECT_TRUE(handle->ensure_retention_structure());
    PgConnPtr raw = database.connect();
    EXPECT_EQ(query_value(raw.get(), kStructurePresent), "t");
    // Again at once: present now, and the install texts run again (install_policies() comes back).
    exec(raw.get(), "DROP FUNCTION public.install_policies()");
    // Returns false once the structure is present, yet still reruns the install texts, as the
    // dropped install_policies() coming back shows.
    EXPECT_FALSE(handle->ensure_retention_structure());
    EXPECT_EQ(query_value(raw.get(), "SELECT to_regprocedure('public.install_policies()') IS NOT NULL"), "t");
}

TEST(RetentionRepair, EnsureRetentionStructureFailureReachesTheCaller) {
    ScratchDatabase database("template0", "plain_noext");
    auto handle = handle_on(database.name());
    handle->connect();
    // Called directly, the same failure is thrown as RetentionError instead of being printed, and
    // the handle stays connected.
    EXPECT_THROW(handle->ensure_retention_structure(), retainkit::RetentionError);
    EXPECT_TRUE(handle->is_connected());
}

}  // namespace
}  // namespace zelq::hostlink
