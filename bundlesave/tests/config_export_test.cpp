/*
 * Checks export_zelq_config against a test server: the JSON document it writes, the fields of its
 * result and the lines it logs, including failures for a missing table, an unwritable target and a
 * null connection, plus export_table_data on its own. The main test replaces the configuration
 * tables by ones that exercise each value rule and compares the whole file text with
 * kExpectedDocument after the run's time, database, host and port are filled in. Other tests
 * change one table or one input and check only what that change affects.
 */
#include "config_export.h"
#include "export_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zelq::bundlesave::test {
namespace {

namespace fs = std::filesystem;
using zelq::bundlesave::export_zelq_config;

// Replaces the configuration tables by ones whose columns cover every value rule; `sources`
// is left out so that its export fails.
const char* const kControlledTables = R"SQL(
DROP TABLE IF EXISTS tags, metrics, units, sources CASCADE;
CREATE TYPE test_state AS ENUM ('on', 'off');
CREATE TABLE units (
    unit_id integer PRIMARY KEY,
    unit_name text,
    ratio real,
    factor double precision,
    active boolean,
    meta jsonb,
    raw json,
    created_at timestamptz,
    plain_ts timestamp,
    at_time time,
    on_date date,
    price numeric(6, 2),
    state test_state,
    big bigint,
    small smallint
);
INSERT INTO units VALUES
 (3, 'null', '-Infinity', 0.1, NULL, '{}', '[]', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (1, '温度', 2, 1e-05, true, '{"b": 1, "a": "null", "c": [1.5, 2]}', '[1, 2.5, "x"]',
  '2025-07-25 08:00:00.5+08', '2025-07-25 08:00:00', '08:00:00.25', '2025-07-25', 12.50, 'on',
  9007199254740993, 7),
 (2, '', 'NaN', 'Infinity', false, NULL, '"null"', '2025-07-25 08:00:00+08', NULL, '00:00:00',
  NULL, NULL, NULL, NULL, NULL),
 (4, 'Null', 0.5, 1e16, NULL, '"NULL"', NULL, NULL, NULL, NULL, NULL, NULL, 'off', NULL, NULL),
 (5, ' null', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (6, 'NULL', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (7, '[null]', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (8, E'a\nb "q" \\ \t\x01', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CREATE TABLE metrics (metric_id integer PRIMARY KEY, metric_name text);
CREATE TABLE tags (tag_id integer PRIMARY KEY, tag_name text);
INSERT INTO tags VALUES (2, 'b'), (1, 'a');
)SQL";

// The document expected for kControlledTables; @TIME@, @DB@, @HOST@ and @PORT@ are filled in.
const char* const kExpectedDocument = R"JSON({
  "export_info": {
    "export_time": "@TIME@",
    "source_database": "@DB@",
    "source_host": "@HOST@",
    "source_port": @PORT@,
    "tables": [
      "tags",
      "metrics",
      "units",
      "sources"
    ]
  },
  "tables": {
    "tags": {
      "columns": [
        "tag_id",
        "tag_name"
      ],
      "data": [
        {
          "tag_id": 1,
          "tag_name": "a"
        },
        {
          "tag_id": 2,
          "tag_name": "b"
        }
      ],
      "row_count": 2
    },
    "metrics": {
      "columns": [
        "metric_id",
        "metric_name"
      ],
      "data": [],
      "row_count": 0
    },
    "units": {
      "columns": [
        "unit_id",
        "unit_name",
        "ratio",
        "factor",
        "active",
        "meta",
        "raw",
        "created_at",
        "plain_ts",
        "at_time",
        "on_date",
        "price",
        "state",
        "big",
        "small"
      ],
      "data": [
        {
          "unit_id": 1,
          "unit_name": "温度",
          "ratio": 2.0,
          "factor": 1e-05,
          "active": true,
          "meta": {
            "a": "null",
            "b": 1,
            "c": [
              1.5,
              2
            ]
          },
          "raw": [
            1,
            2.5,
            "x"
          ],
          "created_at": "2025-07-25 08:00:00.500000+08:00",
          "plain_ts": "2025-07-25 08:00:00",
          "at_time": "08:00:00.250000",
          "on_date": "2025-07-25",
          "price": "12.50",
          "state": "on",
          "big": 9007199254740993,
          "small": 7
        },
        {
          "unit_id": 2,
          "unit_name": null,
          "ratio": NaN,
          "factor": Infinity,
          "active": false,
          "meta": null,
          "raw": null,
          "created_at": "2025-07-25 08:00:00+08:00",
          "plain_ts": null,
          "at_time": "00:00:00",
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        },
        {
          "unit_id": 3,
          "unit_name": null,
          "ratio": -Infinity,
          "factor": 0.1,
          "active": null,
          "meta": {},
          "raw": [],
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        },
        {
          "unit_id": 4,
          "unit_name": "Null",
          "ratio": 0.5,
          "factor": 1e+16,
          "active": null,
          "meta": null,
          "raw": null,
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": "off",
          "big": null,
          "small": null
        },
        {
          "unit_id": 5,
          "unit_name": " null",
          "ratio": null,
          "factor": null,
          "active": null,
          "meta": null,
          "raw": null,
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        },
        {
          "unit_id": 6,
          "unit_name": null,
          "ratio": null,
          "factor": null,
          "active": null,
          "meta": null,
          "raw": null,
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        },
        {
          "unit_id": 7,
          "unit_name": null,
          "ratio": null,
          "factor": null,
          "active": null,
          "meta": null,
          "raw": null,
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        },
        {
          "unit_id": 8,
          "unit_name": "a\nb \"q\" \\ \t\u0001",
          "ratio": null,
          "factor": null,
          "active": null,
          "meta": null,
          "raw": null,
          "created_at": null,
          "plain_ts": null,
          "at_time": null,
          "on_date": null,
          "price": null,
          "state": null,
          "big": null,
          "small": null
        }
      ],
      "row_count": 8
    }
  }
})JSON";

// Each search resumes after the inserted text, so a replacement that contains `from` is never
// replaced again.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

class ConfigExportTest : public ServerTest {
protected:
    // The database name the connection reached, as the document and result report it.
    std::string database_name() const { return PQdb(conn()); }
};

TEST_F(ConfigExportTest, WritesTheDocumentWithEveryValueRule) {
    exec(kControlledTables);
    LineLog log;
    // A path that does not exist yet; the export creates both levels.
    const fs::path out = work_ / "nested" / "config";
    const auto result = export_zelq_config(conn(), out.string(), log.sink());

    ASSERT_EQ(result.status, "success") << result.message << "\n" << log.text();
    ASSERT_EQ(fs::path(result.output_file).parent_path(), out);
    const std::string file_name = fs::path(result.output_file).filename().string();
    EXPECT_EQ(file_name.rfind("zelq_config_export_", 0), 0u);
    // The sample name is used only for its length: prefix plus a date and time stamp.
    EXPECT_EQ(file_name.size(), std::string("zelq_config_export_20250101_000000.json").size());

    std::string expected = kExpectedDocument;
    replace_all(expected, "@TIME@", result.export_time);
    replace_all(expected, "@DB@", database_name());
    replace_all(expected, "@HOST@", zelq::testing::test_server().host);
    replace_all(expected, "@PORT@", std::to_string(zelq::testing::test_server().port));
    EXPECT_EQ(read_file(result.output_file), expected);

    // Database, host and port joined as name@host:port.
    EXPECT_EQ(result.source_database, database_name() + "@" + zelq::testing::test_server().host + ":" +
                                          std::to_string(zelq::testing::test_server().port));
    // Four tables are listed; sources is missing, so 3 succeed with 2 + 0 + 8 = 10 records.
    EXPECT_EQ(result.total_tables, 4);
    EXPECT_EQ(result.successful_exports, 3);
    EXPECT_EQ(result.total_records, 10);
    // Only the tables that were exported get a count.
    EXPECT_EQ(result.tables, (zelq::bundlesave::table_counts{{"tags", 2}, {"metrics", 0}, {"units", 8}}));
    // Kilobytes are the file's bytes / 1024 rounded to two places; 3584 bytes give 3.5.
    EXPECT_EQ(result.file_size_kb, zelq::round_to_2(static_cast<double>(fs::file_size(result.output_file)) / 1024.0));

    // The lines, in order.
    std::size_t at = log.find("创建输出目录: " + out.string());
    ASSERT_NE(at, std::string::npos) << log.text();
    at = log.find("✓ 使用已有的数据库连接", at);
    at = log.find("开始导出配置表数据...", at);
    at = log.find("正在导出 tags 表...", at);
    at = log.find("✓ tags 表导出完成，共 2 条记录", at);
    at = log.find("✓ metrics 表导出完成，共 0 条记录", at);
    at = log.find("✓ units 表导出完成，共 8 条记录", at);
    at = log.find("正在导出 sources 表...", at);
    at = log.find_prefix("✗ sources 表导出失败: ", at);
    ASSERT_NE(at, std::string::npos) << log.text();
    // The failure line carries the server's error, which names the table.
    EXPECT_NE(log.lines[at].find("sources"), std::string::npos);
    at = log.find("✗ sources 表导出失败", at);
    at = log.find_prefix("✓ 配置数据已保存到: " + result.output_file + " (", at);
    at = log.find("", at);
    at = log.find("=== 导出数据概况 ===", at);
    at = log.find("导出时间: " + result.export_time, at);
    at = log.find("源数据库: " + result.source_database, at);
    at = log.find("成功导出: 3/4 个表", at);
    // Each table's line gives its record and column counts, followed by the column names.
    at = log.find("  tags: 2 条记录, 2 个字段", at);
    at = log.find("    字段: tag_id, tag_name", at);
    at = log.find("  metrics: 0 条记录, 2 个字段", at);
    at = log.find("  units: 8 条记录, 15 个字段", at);
    at = log.find("总记录数: 10", at);
    at = log.find("导出文件: " + file_name, at);
    EXPECT_NE(at, std::string::npos) << log.text();
}

TEST_F(ConfigExportTest, AllTablesFailingStillWritesTheDocument) {
    // Every configuration table is gone, so each export fails.
    exec("DROP TABLE IF EXISTS tags, metrics, units, sources CASCADE");
    LineLog log;
    const auto result = export_zelq_config(conn(), work_.string(), log.sink());
    // Failed tables do not make the whole export fail; the document is still written.
    ASSERT_EQ(result.status, "success");
    EXPECT_EQ(result.successful_exports, 0);
    EXPECT_EQ(result.total_records, 0);
    EXPECT_TRUE(result.tables.empty());
    const std::string text = read_file(result.output_file);
    // The "tables" object is empty and is the last member of the document.
    EXPECT_NE(text.find("\n  \"tables\": {}\n}"), std::string::npos) << text;
    EXPECT_TRUE(log.contains("✗ units 表导出失败"));
}

TEST_F(ConfigExportTest, GroupedCountsInTheSummary) {
    exec(
        "DROP TABLE IF EXISTS tags CASCADE; "
        "CREATE TABLE tags (tag_id integer PRIMARY KEY, a int, b int, c int, d int, e int, f int, g int);"
        "INSERT INTO tags SELECT i, i, i, i, i, i, i, i FROM generate_series(1, 2500) i");
    LineLog log;
    const auto result = export_zelq_config(conn(), work_.string(), log.sink());
    ASSERT_EQ(result.status, "success");
    // The progress line prints the plain count.
    EXPECT_TRUE(log.contains("✓ tags 表导出完成，共 2500 条记录")) << log.text();
    // The summary groups thousands with commas.
    EXPECT_TRUE(log.contains("  tags: 2,500 条记录, 8 个字段")) << log.text();
}

TEST_F(ConfigExportTest, AnUnwritableTargetIsTheSaveFailure) {
    const fs::path file = work_ / "not_a_folder";
    { std::ofstream(file) << "x"; }
    LineLog log;
    const auto result = export_zelq_config(conn(), file.string(), log.sink());
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.message.rfind("保存JSON文件失败: ", 0), 0u) << result.message;
    // The log line is the result's message after the failure mark.
    EXPECT_TRUE(log.contains("✗ " + result.message));
    // The compact form begins with status, then message.
    EXPECT_EQ(zelq::write_json_compact(result.to_json()).rfind(R"({"status":"error","message":"保存JSON文件失败: )", 0),
              0u);
}

TEST_F(ConfigExportTest, NoConnectionIsTheInvalidConnectionFailure) {
    LineLog log;
    const fs::path out = work_ / "made";
    // No connection at all.
    const auto result = export_zelq_config(nullptr, out.string(), log.sink());
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.message, "无效的数据库连接对象");
    EXPECT_TRUE(log.contains("✗ 无效的数据库连接对象"));
    // The output folder is created even though the connection check fails.
    EXPECT_TRUE(fs::is_directory(out));
}

TEST_F(ConfigExportTest, TableDataWithAndWithoutOrdering) {
    // A table name with a space and an embedded double quote, to test identifier quoting.
    exec("CREATE TABLE \"Odd \"\"name\" (k int, v text); INSERT INTO \"Odd \"\"name\" VALUES (2, 'x'), (1, 'y')");
    LineLog log;
    // Ordered by k, so the row with k = 1 comes first although it was inserted second.
    const auto ordered = zelq::bundlesave::export_table_data(conn(), "Odd \"name", std::string("k"), log.sink());
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->row_count, 2);
    EXPECT_EQ(ordered->data[0].at("k").as_int64(), 1);
    // An empty order column gives rows without ordering; the columns keep the table's order.
    const auto unordered = zelq::bundlesave::export_table_data(conn(), "Odd \"name", std::string(), log.sink());
    ASSERT_TRUE(unordered);
    EXPECT_EQ(unordered->columns, (std::vector<std::string>{"k", "v"}));

    // No order column and a table that does not exist.
    const auto missing = zelq::bundlesave::export_table_data(conn(), "no_such_table", std::nullopt, log.sink());
    // A failed table gives an empty optional instead of throwing.
    EXPECT_FALSE(missing);
    // The server's message, with its own "LINE 1:" lines after the first.
    ASSERT_FALSE(log.lines.empty());
    // The failure line starts with the mark and the table name.
    EXPECT_EQ(log.lines[0].rfind("✗ no_such_table 表导出失败: ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace zelq::bundlesave::test
