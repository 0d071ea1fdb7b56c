// The statement of every tab load: summary texts, LIMIT rules, direction, quoted names and
// the refusal of keys and columns outside the fixed headers.
#include "table_query.h"
#include "table_headers.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace zelq::sheafpanel {
namespace {

// Expected byte for byte, including the leading line break, the indentation and the trailing
// spaces. The summary statement is fixed text, so any whitespace change in it fails the cases
// below.
const std::string OVERVIEW =
    "\n                SELECT\n                    current_database() AS database_name,\n                    "
    "pg_size_pretty(pg_database_size(current_database())) AS database_size,\n                    \n                "
    "    -- 基础统计\n                    COUNT(*) FILTER (WHERE c.relkind = 'r') AS total_tables,\n              "
    "      COUNT(*) FILTER (WHERE c.relkind = 'v') AS total_views,\n                    COUNT(*) FILTER (WHERE "
    "c.relkind = 'i') AS total_indexes,\n                    SUM(GREATEST(c.reltuples, 0))::bigint AS "
    "estimated_total_rows,\n                    \n                    -- TimescaleDB 特有信息\n                   "
    " (SELECT COUNT(*) FROM timescaledb_information.hypertables) AS hypertables,\n                    (SELECT "
    "COUNT(*) FROM timescaledb_information.chunks) AS total_chunks,\n                    (SELECT COUNT(*) FROM "
    "timescaledb_information.chunks WHERE is_compressed) AS compressed_chunks\n                    \n             "
    "   FROM pg_class c\n                JOIN pg_namespace n ON n.oid = c.relnamespace\n                WHERE "
    "n.nspname NOT IN ('pg_catalog', 'information_schema')\n            ";
// Carries its own ORDER BY. Only a " LIMIT n" suffix may follow it.
const std::string TABLE_SIZES =
    "\n                SELECT\n                  relname AS table_name,\n                  "
    "pg_size_pretty(pg_total_relation_size(relid)) AS total_size,\n                  "
    "pg_size_pretty(pg_relation_size(relid)) AS table_only,\n                  "
    "pg_size_pretty(pg_indexes_size(relid)) AS indexes\n                FROM pg_catalog.pg_statio_user_tables\n   "
    "             ORDER BY pg_total_relation_size(relid) DESC\n            ";
// Sorted newest chunk first by the statement itself, whatever direction the caller asks for.
const std::string CHUNKS =
    "\n                SELECT\n                  chunk_name,\n                  is_compressed,\n                  "
    "range_start,\n                  range_end,\n                  chunk_creation_time\n                FROM "
    "timescaledb_information.chunks\n                WHERE hypertable_name = 'tsdata'\n                ORDER BY "
    "range_start DESC\n            ";

// Like names_of in the header tests, it dereferences the optional, so it takes only keys with
// headers.
std::vector<std::string> columns_of(const char* key) {
    return header_column_names(*table_headers_of(key));
}

// One call of build_table_query: key, row cap, direction, and the exact statement text expected
// back.
struct QueryCase {
    const char* key;
    std::optional<int> limit;
    bool desc;
    std::string expected;
};

class QueryText : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryText, IsExactlyTheStatement) {
    const QueryCase& c = GetParam();
    // The guard hands an empty column list to keys without headers. Every key listed below has
    // headers, so each call passes that key's full column list.
    const std::vector<std::string> columns = table_headers_of(c.key) ? columns_of(c.key) : std::vector<std::string>{};
    EXPECT_EQ(build_table_query(c.key, columns, c.limit, c.desc), c.expected);
}

// The overview ignores both cap and direction: 1, 0 and nullopt, with either direction, all give
// the same text. A cap of 0 counts as no cap, for table_sizes and for sources. chunks keeps its
// built-in DESC even when asc is asked for. Every other key builds SELECT with quoted columns FROM
// public."key" ORDER BY its ordering column, in the asked direction, then the LIMIT.
INSTANTIATE_TEST_SUITE_P(
    EveryKey, QueryText,
    ::testing::Values(
        QueryCase{"database_overview", 1, false, OVERVIEW}, QueryCase{"database_overview", 0, true, OVERVIEW},
        QueryCase{"database_overview", std::nullopt, false, OVERVIEW},
        QueryCase{"table_sizes", 20, false, TABLE_SIZES + " LIMIT 20"}, QueryCase{"table_sizes", 0, false, TABLE_SIZES},
        QueryCase{"chunks", 50, true, CHUNKS + " LIMIT 50"}, QueryCase{"chunks", std::nullopt, false, CHUNKS},
        QueryCase{"tsdata", 100, true,
                  R"(SELECT "time_stamp", "tag_id", "value", "value_quality" FROM public."tsdata")"
                  R"( ORDER BY "time_stamp" DESC LIMIT 100)"},
        QueryCase{"tsdata", 100, false,
                  R"(SELECT "time_stamp", "tag_id", "value", "value_quality" FROM public."tsdata")"
                  R"( ORDER BY "time_stamp" ASC LIMIT 100)"},
        QueryCase{"tsdata_minutely", 100, true,
                  R"(SELECT "bucket_minute", "tag_id", "first_value", "avg_value", "max_value", "min_value")"
                  R"( FROM public."tsdata_minutely" ORDER BY "bucket_minute" DESC LIMIT 100)"},
        QueryCase{"tsdata_hourly", 100, true,
                  R"(SELECT "bucket_hour", "tag_id", "first_value", "avg_value", "max_value", "min_value")"
                  R"( FROM public."tsdata_hourly" ORDER BY "bucket_hour" DESC LIMIT 100)"},
        QueryCase{"tsdata_daily", 100, false,
                  R"(SELECT "bucket_day", "tag_id", "first_value", "avg_value", "max_value", "min_value")"
                  R"( FROM public."tsdata_daily" ORDER BY "bucket_day" ASC LIMIT 100)"},
        QueryCase{"tags", std::nullopt, false,
                  R"(SELECT "tag_id", "tag_name", "description", "is_deleted", "metric_id", "positive_error",)"
                  R"( "negative_error", "source_id", "source_tagname", "created_at", "updated_at")"
                  R"( FROM public."tags" ORDER BY "tag_id" ASC)"},
        QueryCase{"sources", 0, false,
                  R"(SELECT "source_id", "source_name", "source_type", "interval_msec", "status", "protocol",)"
                  R"( "endpoint", "auth_config", "conn_policy", "created_at", "updated_at", "description")"
                  R"( FROM public."sources" ORDER BY "source_id" ASC)"},
        QueryCase{"metrics", std::nullopt, false,
                  R"(SELECT "metric_id", "metric_name", "metric_name_zh", "unit_id", "description", "created_at",)"
                  R"( "updated_at" FROM public."metrics" ORDER BY "metric_id" ASC)"},
        QueryCase{"units", std::nullopt, false,
                  R"(SELECT "unit_id", "unit_name", "unit_name_zh", "description", "created_at", "updated_at")"
                  R"( FROM public."units" ORDER BY "unit_id" ASC)"},
        QueryCase{"global_retention_config", std::nullopt, false,
                  R"(SELECT "id", "retention_months", "retention_days", "updated_at")"
                  R"( FROM public."global_retention_config" ORDER BY "id" ASC)"}),
    [](const ::testing::TestParamInfo<QueryCase>& info) {
        // Several rows share a key, so the index is added to keep the test names unique.
        return std::string(info.param.key) + "_" + std::to_string(info.index);
    });

TEST(QueryText, EmptyColumnListSelectsEverythingWithAWarning) {
    std::ostringstream captured;
    // Swaps std::cout's buffer to capture the warning. It is restored before the expectations, so
    // gtest's own output still reaches the console.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    const std::string statement = build_table_query("units", {}, std::nullopt, false);
    std::cout.rdbuf(previous);
    // With no columns the builder falls back to SELECT *, but keeps the table's quoted name and
    // its ordering column.
    EXPECT_EQ(statement, R"(SELECT * FROM public."units" ORDER BY "unit_id" ASC)");
    // The warning is one whole line printed to standard output, with the key in the middle and a
    // trailing line break.
    EXPECT_EQ(captured.str(), "警告：units 表没有预定义列名，使用 SELECT *\n");
}

// Keys and columns are checked against the fixed headers, never pasted in. These calls cover an
// unknown name, a key with SQL appended, a catalog table, a column carrying extra SQL, and a real
// column from another table: tag_id is not a units column.
TEST(QueryText, UnknownKeysAndColumnsAreRefusedNotPasted) {
    EXPECT_THROW(build_table_query("orders", {"a", "b"}, std::nullopt, false), LoadRefused);
    EXPECT_THROW(build_table_query("tags; DROP TABLE tags", {"tag_id"}, std::nullopt, false), LoadRefused);
    EXPECT_THROW(build_table_query("pg_authid", {}, std::nullopt, false), LoadRefused);
    EXPECT_THROW(build_table_query("tags", {"tag_id", "tag_name FROM pg_authid --"}, std::nullopt, false), LoadRefused);
    EXPECT_THROW(build_table_query("units", {"tag_id"}, std::nullopt, false), LoadRefused);
    // Checks the refusal message: a fixed prefix followed by the rejected key as given.
    try {
        build_table_query("orders", {"a"}, std::nullopt, false);
    } catch (const LoadRefused& refusal) {
        EXPECT_STREQ(refusal.what(), "未知的表格: orders");
    }
}

}  // namespace
}  // namespace zelq::sheafpanel
