// The managed schema that zelq_template gives every new database.
#include "standin_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelq::server_tests::rows_of;
using zelq::server_tests::run;
using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

using Columns = std::vector<std::vector<std::string>>;

// Reads the user columns of public.<relation> in attnum order. System columns (attnum <= 0) and
// dropped columns are skipped. Each column comes back as its name and its format_type text, such
// as "timestamp with time zone". The name is spliced into a regclass literal, so the cast rejects
// a relation that does not exist.
Columns columns_of(PGconn* conn, const std::string& relation) {
    return rows_of(conn,
                   "SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute"
                   " WHERE attrelid = 'public." +
                       relation +
                       "'::regclass AND attnum > 0 AND NOT attisdropped"
                       " ORDER BY attnum");
}

// The three continuous aggregates share one layout and differ only in the name of the first
// column, e.g. "bucket_hour" for tsdata_hourly.
Columns aggregate_columns(const std::string& bucket) {
    return {{bucket, "timestamp with time zone"},
            {"tag_id", "integer"},
            {"first_value", "real"},
            {"avg_value", "real"},
            {"max_value", "real"},
            {"min_value", "real"}};
}

struct RelationCase {
    std::string relation;
    Columns columns;
};

// Vectors are compared in order, so a column that is added, renamed, retyped or moved fails its
// case.
TEST(TemplateSchema, RelationsHaveTheManagedColumnsInOrder) {
    const std::vector<RelationCase> cases = {
        {"tsdata",
         {{"time_stamp", "timestamp with time zone"},
          {"tag_id", "integer"},
          {"value", "real"},
          {"value_quality", "smallint"}}},
        {"tsdata_minutely", aggregate_columns("bucket_minute")},
        {"tsdata_hourly", aggregate_columns("bucket_hour")},
        {"tsdata_daily", aggregate_columns("bucket_day")},
        {"tags",
         {{"tag_id", "integer"},
          {"tag_name", "text"},
          {"description", "jsonb"},
          {"is_deleted", "boolean"},
          {"metric_id", "integer"},
          {"positive_error", "double precision"},
          {"negative_error", "double precision"},
          {"source_id", "integer"},
          {"source_tagname", "text"},
          {"created_at", "timestamp with time zone"},
          {"updated_at", "timestamp with time zone"}}},
        {"sources",
         {{"source_id", "integer"},
          {"source_name", "text"},
          {"source_type", "text"},
          {"interval_msec", "integer"},
          {"status", "status_enum"},
          {"protocol", "protocol_enum"},
          {"endpoint", "text"},
          {"auth_config", "jsonb"},
          {"conn_policy", "jsonb"},
          {"created_at", "timestamp with time zone"},
          {"updated_at", "timestamp with time zone"},
          {"description", "jsonb"}}},
        {"metrics",
         {{"metric_id", "integer"},
          {"metric_name", "text"},
          {"metric_name_zh", "text"},
          {"unit_id", "integer"},
          {"description", "jsonb"},
          {"created_at", "timestamp with time zone"},
          {"updated_at", "timestamp with time zone"}}},
        {"units",
         {{"unit_id", "integer"},
          {"unit_name", "text"},
          {"unit_name_zh", "text"},
          {"description", "jsonb"},
          {"created_at", "timestamp with time zone"},
          {"updated_at", "timestamp with time zone"}}},
    };
    ScratchDatabase db;
    auto conn = db.connect();
    // EXPECT rather than ASSERT, so every relation is checked and named even after one differs.
    for (const RelationCase& c : cases) {
        EXPECT_EQ(columns_of(conn.get(), c.relation), c.columns) << c.relation;
    }
}

// Only primary keys (contype 'p') of the five tables are compared, ordered by table name.
// pg_get_constraintdef gives canonical text, so tsdata's key must list tag_id before time_stamp.
TEST(TemplateSchema, KeysOfTheTables) {
    const std::vector<std::vector<std::string>> expected = {
        {"metrics", "metrics_pkey", "PRIMARY KEY (metric_id)"},
        {"sources", "sources_pkey", "PRIMARY KEY (source_id)"},
        {"tags", "tags_pkey", "PRIMARY KEY (tag_id)"},
        {"tsdata", "tsdata_pkey", "PRIMARY KEY (tag_id, time_stamp)"},
        {"units", "units_pkey", "PRIMARY KEY (unit_id)"},
    };
    ScratchDatabase db;
    auto conn = db.connect();
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint"
                      " WHERE contype = 'p' AND conrelid::regclass::text IN"
                      " ('tsdata', 'tags', 'sources', 'metrics', 'units') ORDER BY 1"),
              expected);
}

TEST(TemplateSchema, IndexesMatchTheDefinitionsTheImportRebuilds) {
    const char* definitions =
        "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' AND tablename = 'tsdata' ORDER BY 1";
    const std::vector<std::vector<std::string>> expected = {
        {"idx_tsdata_latest", "CREATE INDEX idx_tsdata_latest ON public.tsdata USING btree (tag_id, time_stamp DESC)"},
        {"tsdata_pkey", "CREATE UNIQUE INDEX tsdata_pkey ON public.tsdata USING btree (tag_id, time_stamp)"},
        {"tsdata_time_stamp_idx", "CREATE INDEX tsdata_time_stamp_idx ON public.tsdata USING btree (time_stamp DESC)"},
    };
    // Dropping the constraint also drops its unique index tsdata_pkey, so no DROP INDEX is needed
    // for it.
    const std::vector<std::string> drop = {"ALTER TABLE tsdata DROP CONSTRAINT IF EXISTS tsdata_pkey",
                                           "DROP INDEX IF EXISTS idx_tsdata_latest",
                                           "DROP INDEX IF EXISTS tsdata_time_stamp_idx"};
    const std::vector<std::string> create = {
        "ALTER TABLE tsdata ADD CONSTRAINT tsdata_pkey PRIMARY KEY (tag_id, time_stamp)",
        "CREATE INDEX idx_tsdata_latest ON tsdata (tag_id, time_stamp DESC)",
        "CREATE INDEX tsdata_time_stamp_idx ON tsdata (time_stamp DESC)"};

    ScratchDatabase db;
    auto conn = db.connect();
    EXPECT_EQ(rows_of(conn.get(), definitions), expected);

    // On an intact table the rebuild statements fail with the texts the import counts as "skipped".
    const std::vector<std::string> skip_phrases = {"multiple primary keys", "already exists", "already exists"};
    for (std::size_t i = 0; i < create.size(); ++i) {
        auto outcome = run(conn.get(), create[i]);
        // ASSERT stops the test if a rebuild statement succeeds, before the drops run on a table
        // that has changed.
        ASSERT_FALSE(outcome.ok) << create[i];
        EXPECT_NE(outcome.message.find(skip_phrases[i]), std::string::npos) << outcome.message;
    }

    for (const std::string& statement : drop) {
        exec(conn.get(), statement);
    }
    // An empty list after the three drops shows that the expected indexes are all the indexes
    // tsdata has.
    EXPECT_TRUE(rows_of(conn.get(), definitions).empty());
    for (const std::string& statement : create) {
        exec(conn.get(), statement);
    }
    // Recreating from the rebuild statements must give back exactly the template's definitions.
    EXPECT_EQ(rows_of(conn.get(), definitions), expected);
}

// Exactly one hypertable may exist, public.tsdata, with compression on; booleans are cast to text,
// so they compare as "true".
TEST(TemplateSchema, TsdataIsAHypertableWithCompression) {
    ScratchDatabase db;
    auto conn = db.connect();
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT hypertable_schema, hypertable_name, compression_enabled::text"
                      " FROM timescaledb_information.hypertables"),
              (std::vector<std::vector<std::string>>{{"public", "tsdata", "true"}}));
}

// The three aggregates come in view_name order (daily, hourly, minutely). Each is over tsdata,
// with materialized_only and compression both true.
TEST(TemplateSchema, AggregatesAreListedWithCompressionEnabled) {
    ScratchDatabase db;
    auto conn = db.connect();
    const std::vector<std::vector<std::string>> expected = {
        {"public", "tsdata_daily", "public", "tsdata", "true", "true", "_timescaledb_internal"},
        {"public", "tsdata_hourly", "public", "tsdata", "true", "true", "_timescaledb_internal"},
        {"public", "tsdata_minutely", "public", "tsdata", "true", "true", "_timescaledb_internal"},
    };
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT view_schema, view_name, hypertable_schema, hypertable_name,"
                      " materialized_only::text, compression_enabled::text, materialization_hypertable_schema"
                      " FROM timescaledb_information.continuous_aggregates ORDER BY view_name"),
              expected);
}

TEST(TemplateSchema, TemplateIsMarkedAndHasNoSessions) {
    // The checks run from the postgres database, because zelq_template itself refuses connections.
    auto admin = connect_to("postgres");
    EXPECT_EQ(query_value(admin.get(), "SELECT datistemplate::text FROM pg_database WHERE datname = 'zelq_template'"),
              "true");
    // Closed to connections, so that no session (nor the real extension's scheduler, which it
    // restarts in a copied database that takes connections) holds a copy off.
    EXPECT_EQ(query_value(admin.get(), "SELECT datallowconn::text FROM pg_database WHERE datname = 'zelq_template'"),
              "false");
    EXPECT_EQ(query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = 'zelq_template'"), "0");
}

// Gives a source database a row, a retention policy and a refresh policy, then checks that a copy
// made from it by name keeps the jobs, the chunk and working aggregates.
TEST(TemplateSchema, CopyOfADatabaseKeepsHypertableChunksAndJobs) {
    const char* jobs =
        "SELECT job_id, proc_name, hypertable_name, config FROM timescaledb_information.jobs ORDER BY job_id";
    ScratchDatabase source;
    std::vector<std::vector<std::string>> source_jobs;
    {
        auto conn = source.connect();
        exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-05-01 01:00+00', 1, 1.5, 256)");
        // Removing with if_exists first lets add_retention_policy succeed whether or not the
        // template already set a policy.
        exec(conn.get(), "SELECT remove_retention_policy('tsdata', if_exists => true)");
        // Long enough that the real extension's retention job, which runs at once, keeps the rows.
        exec(conn.get(), "SELECT add_retention_policy('tsdata', drop_after => INTERVAL '100 years')");
        exec(conn.get(),
             "SELECT add_continuous_aggregate_policy('tsdata_hourly', start_offset => INTERVAL '2 days',"
             " end_offset => INTERVAL '5 minutes', schedule_interval => INTERVAL '1 hour')");
        // Job ids, procedures and configs are captured before the copy, and the copy must list the
        // same rows.
        source_jobs = rows_of(conn.get(), jobs);
    }
    source.close_for_copying();
    ScratchDatabase copy(source.name());
    auto conn = copy.connect();
    EXPECT_EQ(rows_of(conn.get(), jobs), source_jobs);
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs"
                          " WHERE proc_name = 'policy_refresh_continuous_aggregate'"
                          " AND hypertable_name = 'tsdata_hourly'"),
              "1");
    // The single row at 01:00 gives exactly one chunk.
    EXPECT_EQ(
        query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"),
        "1");
    // The copy's own triggers and catalog go on working.
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-05-01 09:00+00', 1, 2.5, 256)");
    // The row at 09:00 is eight hours after the first, and the test expects it to open a second
    // chunk.
    EXPECT_EQ(
        query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"),
        "2");
    exec(conn.get(),
         "CALL refresh_continuous_aggregate('tsdata_hourly', '2024-05-01 00:00+00'::timestamptz,"
         " '2024-05-02 00:00+00'::timestamptz)");
    // Refreshing all of 2024-05-01 materializes one hourly bucket per row: 01:00 and 09:00 give 2
    // rows.
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_hourly"), "2");
}

}  // namespace
