/*
 * Checks how export documents are loaded into the units, metrics, sources and tags tables of a
 * scratch database, and how file type detection and loading from a file behave. record_of,
 * numbered and four_tables build documents in the shape the importer reads: a "tables" object
 * holding, for each table, a record with "data" rows. import_tables runs import_config_tables and
 * keeps the result together with every line sent to the sink, in the order it arrived. The tests
 * compare statuses, counts, the exact log lines and stored rows. They also check that a failure
 * during a cleared import rolls every table back and leaves the connection idle.
 */
#include "package_builder.h"

#include "config_import.h"

#include <test_server.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelq::bundleload {
namespace {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;
using Lines = std::vector<std::string>;

// Pairs each row value with the column at the same position. The loop stops at the shorter of the
// two, so surplus values are dropped and a short row gives an object holding only its leading
// keys. row_count is the number of rows passed in.
JsonValue record_of(const std::vector<std::string>& columns, const std::vector<JsonArray>& rows) {
    JsonArray data;
    for (const auto& row : rows) {
        JsonObject object;
        for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i)
            object.set(columns[i], row[i]);
        data.emplace_back(std::move(object));
    }
    JsonArray names(columns.begin(), columns.end());
    return JsonObject{
        {"columns", std::move(names)}, {"data", data}, {"row_count", static_cast<long long>(rows.size())}};
}

// Calls `row` with 1..count, so the rows carry 1-based ids that match the key values. A count of
// zero or less gives no rows.
std::vector<JsonArray> numbered(int count, const std::function<JsonArray(int)>& row) {
    std::vector<JsonArray> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back(row(i));
    return rows;
}

// 3 units, 5 metrics, 2 sources and 10 tags that reference each other.
JsonValue four_tables(int unit_base = 0) {
    // `unit_base` shifts only the unit ids and the metrics' references to them. With a base of
    // 100, the units are 101–103 and the metrics point at 101 or 102, while every other key is
    // unchanged.
    JsonObject tables;
    // Only tag 1 has a JSON description; the rest are null. Even tags are deleted. metric_id = 1 +
    // i % 5 stays within 1..5 and source_id = 1 + i % 2 within 1..2; for example, tag 3 gets
    // metric 4 and source 2. Tags are set first, so the import order cannot come from the order in
    // which the document was built.
    tables.set("tags", record_of({"tag_id", "tag_name", "description", "is_deleted", "metric_id", "positive_error",
                                  "source_id", "created_at"},
                                 numbered(10, [](int i) {
                                     return JsonArray{i,
                                                      "标签_" + std::to_string(i),
                                                      i == 1 ? JsonValue(JsonObject{{"位置", "一号车间"}, {"级别", 2}})
                                                             : JsonValue(),
                                                      i % 2 == 0,
                                                      1 + i % 5,
                                                      0.5,
                                                      1 + i % 2,
                                                      "2025-07-24 08:00:00.5+08:00"};
                                 })));
    tables.set("metrics",
               record_of({"metric_id", "metric_name", "metric_name_zh", "unit_id"}, numbered(5, [unit_base](int i) {
                             // A metric's unit is unit_base + 1 + i % 2, so metric 1 refers to
                             // unit 2, metric 2 to unit 1, and unit 3 is never referenced.
                             return JsonArray{i, "metric_" + std::to_string(i), "指标", unit_base + 1 + i % 2};
                         })));
    tables.set(
        "units",
        record_of({"unit_id", "unit_name", "unit_name_zh", "description"}, numbered(3, [unit_base](int i) {
                      return JsonArray{unit_base + i, "unit_" + std::to_string(i), "单位", JsonObject{{"符号", "°C"}}};
                  })));
    tables.set("sources",
               record_of({"source_id", "source_name", "status", "protocol", "auth_config"}, numbered(2, [](int i) {
                             return JsonArray{i, "源" + std::to_string(i), "active", "mqtt", JsonObject{{"user", "u"}}};
                         })));
    // The tables sit under "tables", next to an "export_info" object.
    return JsonObject{{"export_info", JsonObject{{"export_time", "2025-07-24T12:00:00"}}}, {"tables", tables}};
}

// The outcome of one run together with every line its sink received.
struct ImportRun {
    config_import_result result;
    Lines lines;
};

// The sink appends to run.lines by reference, so the lines stay in the order they were emitted.
ImportRun import_tables(PGconn* conn, const JsonValue& document, bool clear_existing = false) {
    ImportRun run;
    run.result = import_config_tables(conn, document, clear_existing,
                                      [&run](const std::string& line) { run.lines.push_back(line); });
    return run;
}

// The table name is concatenated without quoting, so this is used only with the fixed table names
// below. The count comes back as text.
std::string count_of(PGconn* conn, const std::string& table) {
    return query_value(conn, "SELECT count(*) FROM " + table);
}

bool has_line(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The import order is units, metrics, sources, tags, each table after the ones it references,
// whatever order the document holds them in.
TEST(ConfigImportTest, FourTablesInDependencyOrder) {
    ScratchDatabase db;
    auto conn = db.connect();
    const ImportRun run = import_tables(conn.get(), four_tables());
    const config_import_result& r = run.result;

    EXPECT_EQ(r.status, "success");
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.imported_tables, (std::vector<std::pair<std::string, long long>>{
                                     {"units", 3}, {"metrics", 5}, {"sources", 2}, {"tags", 10}}));
    // 3 + 5 + 2 + 10 rows.
    EXPECT_EQ(r.total_records, 20);
    EXPECT_EQ(r.success_count, 4);
    EXPECT_TRUE(r.failed_tables.empty());
    EXPECT_TRUE(r.end_time.has_value());
    EXPECT_EQ(run.lines,
              (Lines{"开始导入配置表数据...", "", "--- 导入 units 表 ---", "✓ units - 导入成功，3/3 条记录", "",
                     "--- 导入 metrics 表 ---", "✓ metrics - 导入成功，5/5 条记录", "", "--- 导入 sources 表 ---",
                     "✓ sources - 导入成功，2/2 条记录", "", "--- 导入 tags 表 ---", "✓ tags - 导入成功，10/10 条记录",
                     "", "配置表导入完成！成功: 4 个表"}));
    EXPECT_EQ(count_of(conn.get(), "units"), "3");
    EXPECT_EQ(count_of(conn.get(), "tags"), "10");
    EXPECT_EQ(query_value(conn.get(), "SELECT status::text || '/' || protocol::text FROM sources WHERE source_id = 2"),
              "active/mqtt");
    // The stored value was written with a +08:00 offset, so it must equal the instant eight hours
    // earlier in UTC; the fraction of a second is kept.
    EXPECT_EQ(query_value(conn.get(), "SELECT created_at = '2025-07-24 00:00:00.5+00' FROM tags WHERE tag_id = 3"),
              "t");

    // to_json gives a fixed key order. A successful run has no "error" key.
    const JsonObject json = r.to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"start_time", "imported_tables", "total_records", "success_count",
                                              "failed_tables", "end_time", "status"}));
}

// Each JSON kind in a jsonb column stays that kind: an object is stored as an object, a plain
// string as a jsonb string rather than parsed, and a JSON null as SQL NULL.
TEST(ConfigImportTest, JsonColumnsKeepChineseTextAndKinds) {
    ScratchDatabase db;
    auto conn = db.connect();
    JsonValue document = four_tables();
    JsonObject& units = document.find("tables")->find("units")->as_object();
    JsonArray& rows = units.find("data")->as_array();
    rows[0].as_object().set("description", JsonObject{{"名称", "摄氏度"}, {"范围", JsonArray{-40, 85.5}}});
    rows[1].as_object().set("description", "纯文本");
    rows[2].as_object().set("description", JsonValue());
    ASSERT_EQ(import_tables(conn.get(), document).result.status, "success");

    EXPECT_EQ(query_value(conn.get(), "SELECT description::text FROM units WHERE unit_id = 1"),
              "{\"名称\": \"摄氏度\", \"范围\": [-40, 85.5]}");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT jsonb_typeof(description) || ':' || (description #>> '{}') "
                          "FROM units WHERE unit_id = 2"),
              "string:纯文本");
    EXPECT_EQ(query_value(conn.get(), "SELECT description IS NULL FROM units WHERE unit_id = 3"), "t");
    EXPECT_EQ(query_value(conn.get(), "SELECT description->>'位置' FROM tags WHERE tag_id = 1"), "一号车间");
}

// The rows have different key sets and the record has no "columns" or "row_count". Each row loads
// the keys it shares with the table, unknown keys are dropped, missing columns become NULL, and
// created_at is filled by the table itself.
TEST(ConfigImportTest, OnlyColumnsBothSidesHaveAreLoaded) {
    ScratchDatabase db;
    auto conn = db.connect();
    JsonObject tables;
    JsonArray rows;
    rows.emplace_back(JsonObject{{"unit_id", 1}, {"unit_name", "a"}, {"bogus", "dropped"}});
    rows.emplace_back(JsonObject{{"unit_id", 2}, {"unit_name_zh", "乙"}});
    tables.set("units", JsonObject{{"data", rows}});
    const ImportRun run = import_tables(conn.get(), JsonObject{{"tables", tables}});
    EXPECT_EQ(run.result.status, "success");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT coalesce(unit_name, '-') || '/' || coalesce(unit_name_zh, '-') "
                          "FROM units WHERE unit_id = 1"),
              "a/-");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT coalesce(unit_name, '-') || '/' || coalesce(unit_name_zh, '-') "
                          "FROM units WHERE unit_id = 2"),
              "-/乙");
    EXPECT_EQ(query_value(conn.get(), "SELECT created_at IS NOT NULL FROM units WHERE unit_id = 2"), "t");
    // A table absent from the document is logged as skipped, not as failed.
    EXPECT_TRUE(has_line(run.lines, "⚠ 跳过 metrics 表（无数据或表不存在）"));

    // When no column is shared, the table fails. The message lists the export keys sorted and the
    // target columns with their types in table order, and the row still counts towards total.
    const table_import_result none =
        import_config_table(conn.get(), "units", JsonArray{JsonObject{{"x", 1}, {"name", "n"}}});
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error,
              "导出数据与目标表 units 没有交集列（导出: ['name', 'x'] / 目标: [('unit_id', 'integer'), "
              "('unit_name', 'text'), ('unit_name_zh', 'text'), ('description', 'jsonb'), "
              "('created_at', 'timestamp with time zone'), ('updated_at', 'timestamp with time zone')]）");
    EXPECT_EQ(none.total, 1);

    // A table unknown to the database gives its own message, and _table_columns returns nothing
    // for it.
    const table_import_result missing =
        import_config_table(conn.get(), "no_such_table", JsonArray{JsonObject{{"a", 1}}});
    EXPECT_EQ(missing.error, "目标表不存在: no_such_table");
    EXPECT_TRUE(_table_columns(conn.get(), "no_such_table").empty());
}

// rows[2] is reported as row 3 (numbering starts at 1). An empty string in the key column fails
// the whole table, so none of its rows are stored. The run stops there, the later tables are never
// attempted, and no end_time is set.
TEST(ConfigImportTest, AnEmptyKeyValueFailsTheWholeTableAndStopsTheRun) {
    ScratchDatabase db;
    auto conn = db.connect();
    JsonValue document = four_tables();
    JsonArray& rows = document.find("tables")->find("units")->find("data")->as_array();
    rows[2].as_object().set("unit_id", "");
    const ImportRun run = import_tables(conn.get(), document);
    const std::string text = "units 第 3 行的 unit_id 为空";

    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error, text);
    ASSERT_EQ(run.result.failed_tables.size(), 1u);
    EXPECT_EQ(run.result.failed_tables[0].table_name, "units");
    EXPECT_EQ(run.result.failed_tables[0].error, text);
    EXPECT_FALSE(run.result.end_time.has_value());
    // The same error is logged twice: once as the table's failure and once as the exception that
    // ends the run.
    EXPECT_EQ(run.lines, (Lines{"开始导入配置表数据...", "", "--- 导入 units 表 ---", "✗ units - 导入失败: " + text,
                                "✗ units - 导入异常: " + text}));
    EXPECT_EQ(count_of(conn.get(), "units"), "0");
    EXPECT_EQ(count_of(conn.get(), "metrics"), "0");

    // Zero and blanks are values.
    rows[2].as_object().set("unit_id", 0);
    // Only the empty string counts as empty: a key of 0 and a value of blanks load.
    rows[1].as_object().set("unit_name", "  ");
    EXPECT_EQ(import_tables(conn.get(), document).result.status, "success");
}

// The missing key column is named alongside the export's columns, sorted.
TEST(ConfigImportTest, AMissingKeyColumnIsNamed) {
    ScratchDatabase db;
    auto conn = db.connect();
    const table_import_result result =
        import_config_table(conn.get(), "tags", JsonArray{JsonObject{{"tag_name", "t"}, {"is_deleted", false}}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "tags 缺少必需列 tag_id（导出列: ['is_deleted', 'tag_name']）");
}

// The second import clears the tables and loads units 101–103. It succeeds only if the metrics and
// tags that reference the old units are emptied before the units are.
TEST(ConfigImportTest, ClearingEmptiesDependantsFirst) {
    ScratchDatabase db;
    auto conn = db.connect();
    ASSERT_EQ(import_tables(conn.get(), four_tables()).result.status, "success");
    // Units are referenced by metrics; clearing units first would break the foreign key.
    const ImportRun again = import_tables(conn.get(), four_tables(100), true);
    EXPECT_EQ(again.result.status, "success") << again.result.error.value_or("");
    EXPECT_EQ(query_value(conn.get(), "SELECT string_agg(unit_id::text, ',' ORDER BY unit_id) FROM units"),
              "101,102,103");
    EXPECT_EQ(count_of(conn.get(), "tags"), "10");

    // Without clearing, the same keys with other values conflict and the run stops at units.
    JsonValue changed = four_tables(100);
    changed.find("tables")->find("units")->find("data")->as_array()[0].as_object().set("unit_name", "其他");
    // The keys 101–103 are already stored with other values, so units fails and the run stops.
    const ImportRun conflict = import_tables(conn.get(), changed);
    EXPECT_EQ(conflict.result.status, "error");
    EXPECT_EQ(conflict.result.failed_tables.at(0).table_name, "units");
    EXPECT_NE(conflict.result.error->find("duplicate key"), std::string::npos);
    // The server's error text is reduced to a single line.
    EXPECT_EQ(conflict.result.error->find('\n'), std::string::npos);
    EXPECT_EQ(count_of(conn.get(), "units"), "3");
}

// A re-import of the same document without clearing (an interrupted import run again) finds
// the rows already stored: those tables are passed over as present, the missing ones loaded.
TEST(ConfigImportTest, TheSameDocumentAgainWithoutClearingFindsItsRowsPresent) {
    ScratchDatabase db;
    auto conn = db.connect();
    // A first complete run, so every table holds the rows of four_tables().
    ASSERT_EQ(import_tables(conn.get(), four_tables()).result.status, "success");
    const std::string snapshot_sql =
        "SELECT (SELECT md5(string_agg(t::text, ';' ORDER BY t::text)) FROM units t) || (SELECT "
        "md5(string_agg(t::text, "
        "';' ORDER BY t::text)) FROM metrics t) || (SELECT md5(string_agg(t::text, ';' ORDER BY t::text)) FROM sources "
        "t) || (SELECT md5(string_agg(t::text, ';' ORDER BY t::text)) FROM tags t)";
    const std::string before = query_value(conn.get(), snapshot_sql);
    exec(conn.get(), "DELETE FROM tags");  // the first run stopped before its last table

    // The units, metrics and sources rows match what is stored and are reported as present. tags,
    // emptied above, is loaded again.
    const ImportRun again = import_tables(conn.get(), four_tables());
    EXPECT_EQ(again.result.status, "success") << again.result.error.value_or("");
    EXPECT_TRUE(has_line(again.lines, "✓ units - 已存在，3 条记录与数据库中相同，跳过"));
    EXPECT_TRUE(has_line(again.lines, "✓ metrics - 已存在，5 条记录与数据库中相同，跳过"));
    EXPECT_TRUE(has_line(again.lines, "✓ sources - 已存在，2 条记录与数据库中相同，跳过"));
    EXPECT_TRUE(has_line(again.lines, "✓ tags - 导入成功，10/10 条记录"));
    EXPECT_EQ(again.result.success_count, 4);
    // query_value returns text, so + concatenates: "3" and "10" give "310", which is 3 units and
    // 10 tags.
    EXPECT_EQ(
        query_value(conn.get(), "SELECT count(*) FROM units") + query_value(conn.get(), "SELECT count(*) FROM tags"),
        "310");
    // created_at and updated_at of tags are new; everything imported equals the first run.
    EXPECT_EQ(query_value(conn.get(), snapshot_sql).substr(0, 96), before.substr(0, 96));
}

TEST(ConfigImportTest, AFailureAfterClearingLeavesEveryTableAsItWas) {
    ScratchDatabase db;
    auto conn = db.connect();
    ASSERT_EQ(import_tables(conn.get(), four_tables()).result.status, "success");
    const std::string before =
        query_value(conn.get(),
                    "SELECT (SELECT string_agg(unit_id::text, ',' ORDER BY unit_id) FROM units) || '|' ||"
                    " (SELECT count(*) FROM metrics) || '|' || (SELECT count(*) FROM sources) || '|' || (SELECT "
                    "count(*) FROM tags)");

    // sources fails on its enum after units and metrics were cleared and loaded again.
    JsonValue document = four_tables(100);
    // Units and metrics are cleared and loaded before sources fails on a status value its enum
    // does not hold.
    document.find("tables")->find("sources")->find("data")->as_array()[1].as_object().set("status", "不存在的状态");
    const ImportRun run = import_tables(conn.get(), document, true);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.failed_tables.at(0).table_name, "sources");
    // Although units and metrics were loaded in this run, the rollback leaves none of them counted
    // as imported.
    EXPECT_TRUE(run.result.imported_tables.empty());
    EXPECT_EQ(run.result.success_count, 0);
    EXPECT_TRUE(has_line(run.lines, "⚠ 配置表导入已回滚，各表保持导入前的数据"));
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT (SELECT string_agg(unit_id::text, ',' ORDER BY unit_id) FROM units) || '|' ||"
                          " (SELECT count(*) FROM metrics) || '|' || (SELECT count(*) FROM sources) || '|' ||"
                          " (SELECT count(*) FROM tags)"),
              before);
    // Pins `before` to the first run's data, so the comparison above cannot pass on data the
    // failed run left behind.
    EXPECT_EQ(before, "1,2,3|5|2|10");
    // The connection is back in autocommit and usable.
    EXPECT_EQ(PQtransactionStatus(conn.get()), PQTRANS_IDLE);
}

// After the import each key sequence must be past the largest imported key: unit 3 is set to 40,
// so the next unit gets 41, and the tags reach 10, so the next tag gets 11.
TEST(ConfigImportTest, KeySequencesMovePastTheImportedKeys) {
    ScratchDatabase db;
    auto conn = db.connect();
    JsonValue document = four_tables();
    document.find("tables")->find("units")->find("data")->as_array()[2].as_object().set("unit_id", 40);
    ASSERT_EQ(import_tables(conn.get(), document).result.status, "success");
    EXPECT_EQ(query_value(conn.get(), "INSERT INTO units (unit_name) VALUES ('new') RETURNING unit_id"), "41");
    EXPECT_EQ(query_value(conn.get(), "INSERT INTO tags (tag_name) VALUES ('new') RETURNING tag_id"), "11");

    // A sequence that is already further on stays where it is.
    exec(conn.get(), "SELECT setval('sources_source_id_seq', 500)");
    ASSERT_TRUE(import_config_table(conn.get(), "sources", JsonArray{JsonObject{{"source_id", 7}}}).success);
    EXPECT_EQ(query_value(conn.get(), "INSERT INTO sources (source_name) VALUES ('new') RETURNING source_id"), "501");
}

TEST(ConfigImportTest, DocumentsWithoutDataAndTypeErrors) {
    ScratchDatabase db;
    auto conn = db.connect();
    // Without "tables", every table is skipped and the run still succeeds, with no table counted.
    ImportRun run = import_tables(conn.get(), JsonObject{{"export_info", JsonObject{}}});
    EXPECT_EQ(run.result.status, "success");
    EXPECT_EQ(run.result.success_count, 0);
    EXPECT_EQ(run.lines, (Lines{"开始导入配置表数据...", "⚠ 跳过 units 表（无数据或表不存在）",
                                "⚠ 跳过 metrics 表（无数据或表不存在）", "⚠ 跳过 sources 表（无数据或表不存在）",
                                "⚠ 跳过 tags 表（无数据或表不存在）", "", "配置表导入完成！成功: 0 个表"}));

    // Tables present but empty are no failure, and nothing is cleared for them.
    ASSERT_EQ(import_tables(conn.get(), four_tables()).result.status, "success");
    JsonValue empty = four_tables();
    for (auto& [name, record] : empty.find("tables")->as_object())
        record.as_object().set("data", JsonArray{});
    // Empty data arrays with clearing set succeed with no table counted, and the stored units
    // stay, so no table is cleared when it has nothing to load.
    run = import_tables(conn.get(), empty, true);
    EXPECT_EQ(run.result.status, "success");
    EXPECT_EQ(run.result.success_count, 0);
    EXPECT_EQ(count_of(conn.get(), "units"), "3");

    // A document that is not an object, a "tables" that is not an object, or a table record that
    // is null each throw TypeError. A record without "data" throws MissingKeyError. These are
    // exceptions, not error results.
    EXPECT_THROW(import_tables(conn.get(), JsonArray{}), TypeError);
    EXPECT_THROW(import_tables(conn.get(), JsonObject{{"tables", JsonArray{}}}), TypeError);
    EXPECT_THROW(import_tables(conn.get(), JsonObject{{"tables", JsonObject{{"units", JsonValue()}}}}), TypeError);
    EXPECT_THROW(import_tables(conn.get(), JsonObject{{"tables", JsonObject{{"tags", JsonObject{{"rows", 1}}}}}}),
                 MissingKeyError);
    EXPECT_THROW(import_units_table(conn.get(), JsonValue()), TypeError);
    // A malformed later record stops the call before the earlier tables are touched.
    JsonValue late = four_tables(200);
    // The malformed tags record is found before anything is cleared: the call throws and the three
    // stored units remain.
    late.find("tables")->as_object().set("tags", 5);
    EXPECT_THROW(import_tables(conn.get(), late, true), TypeError);
    EXPECT_EQ(count_of(conn.get(), "units"), "3");
}

// Null stays null. An object bound for json becomes its text with ": " spacing and unescaped
// characters. A string or bool bound for jsonb becomes JSON text, so "123" turns into "\"123\"".
// Text columns receive the value unchanged. The type name is matched case-sensitively, so "JSONB"
// leaves the array as it is.
TEST(ConfigImportTest, CoercionForCopy) {
    EXPECT_EQ(_coerce_for_copy(JsonValue(), "jsonb"), JsonValue());
    EXPECT_EQ(_coerce_for_copy(JsonObject{{"a", 1}, {"键", "值"}}, "json"), JsonValue("{\"a\": 1, \"键\": \"值\"}"));
    EXPECT_EQ(_coerce_for_copy("123", "jsonb"), JsonValue("\"123\""));
    EXPECT_EQ(_coerce_for_copy(true, "jsonb"), JsonValue("true"));
    EXPECT_EQ(_coerce_for_copy("123", "text"), JsonValue("123"));
    EXPECT_EQ(_coerce_for_copy(JsonArray{1, 2}, "JSONB"), JsonValue(JsonArray{1, 2}));
}

TEST(ImportTypeTest, DetectsByTheExactSuffix) {
    // Only the last suffix counts, so "a.json.zip" is complete and "a.zip.json" is config only.
    EXPECT_EQ(detect_import_type("data.zip"), "complete");
    EXPECT_EQ(detect_import_type("cfg.json"), "config_only");
    EXPECT_EQ(detect_import_type("a.json.zip"), "complete");
    EXPECT_EQ(detect_import_type("a.zip.json"), "config_only");
    // Uppercase suffixes, other suffixes and the empty path each throw InvalidValueError, with the
    // path in the message.
    for (const std::string path : {"DATA.ZIP", "cfg.JSON", "data.npz", ""}) {
        try {
            detect_import_type(path);
            FAIL() << path;
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(std::string(error.what()), "不支持的文件格式: " + path);
        }
    }
}

TEST(ConfigOnlyImportTest, LoadFailuresTouchNothing) {
    test::TempDir dir;
    Lines lines;
    const auto sink = [&lines](const std::string& line) { lines.push_back(line); };

    // A file that cannot be loaded ends the call before any use of the connection, so null is
    // passed. The result is marked as a load failure.
    const config_import_result missing = import_config_only(nullptr, dir.file("missing.json"), true, sink);
    EXPECT_EQ(missing.status, "error");
    EXPECT_TRUE(missing.load_failure);
    EXPECT_EQ(lines.at(0), "=== 开始配置表导入 ===");
    EXPECT_EQ(lines.at(1), "✗ 加载失败: " + *missing.error);

    test::write_file(dir.file("broken.json"), "{\"tables\": {\"units\": ");
    lines.clear();
    const config_import_result broken = import_config_only(nullptr, dir.file("broken.json"), true, sink);
    EXPECT_EQ(broken.status, "error");
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_FALSE(broken.error->empty());
    EXPECT_EQ(lines, (Lines{"=== 开始配置表导入 ===", "✗ 加载失败: " + *broken.error}));
    const JsonObject json = broken.to_json();
    // The result of a load failure serialises to status and error only.
    EXPECT_EQ(zelq::write_json_compact(json),
              "{\"status\":\"error\",\"error\":" + zelq::json_quote(*broken.error) + "}");
}

TEST(ConfigOnlyImportTest, ImportsAFileAndAddsItsType) {
    ScratchDatabase db;
    auto conn = db.connect();
    test::TempDir dir;
    const std::string path = dir.file("zelq_config_export_20250724_120000.json");
    test::write_file(path, zelq::write_json_document(four_tables()));
    Lines lines;
    const config_import_result result =
        import_config_only(conn.get(), path, false, [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(result.status, "success");
    EXPECT_EQ(result.import_type, "config_only");
    EXPECT_EQ(result.source_file, path);
    EXPECT_EQ(result.total_records, 20);
    EXPECT_EQ(lines.at(0), "=== 开始配置表导入 ===");
    // The file's load is logged before the table lines begin.
    EXPECT_EQ(lines.at(1), "✓ 成功加载: " + path);
    EXPECT_EQ(lines.at(2), "开始导入配置表数据...");
    EXPECT_EQ(result.to_json().find("source_file")->as_string(), path);

    // A failing table keeps the type and the file. With clearing the whole run is undone, so
    // nothing that was stored is lost.
    JsonValue failing = four_tables(300);
    // Metric 1 now refers to unit 999, which the document does not hold, so metrics fails after
    // units 301–303 were loaded.
    failing.find("tables")->find("metrics")->find("data")->as_array()[0].as_object().set("unit_id", 999);
    test::write_file(path, zelq::write_json_document(failing));
    const config_import_result failed = import_config_only(conn.get(), path, true, [](const std::string&) {});
    EXPECT_EQ(failed.status, "error");
    EXPECT_EQ(failed.failed_tables.at(0).table_name, "metrics");
    EXPECT_EQ(failed.import_type, "config_only");
    // With clearing, the rollback restores units 1–3 and all ten tags.
    EXPECT_EQ(query_value(conn.get(), "SELECT string_agg(unit_id::text, ',' ORDER BY unit_id) FROM units"), "1,2,3");
    EXPECT_EQ(count_of(conn.get(), "tags"), "10");

    // Without clearing, the tables before the failing one stay imported.
    const config_import_result kept = import_config_only(conn.get(), path, false, [](const std::string&) {});
    EXPECT_EQ(kept.status, "error");
    EXPECT_EQ(kept.failed_tables.at(0).table_name, "metrics");
    // Without clearing there is no rollback: units 301–303 stay next to the earlier ones.
    EXPECT_EQ(query_value(conn.get(), "SELECT string_agg(unit_id::text, ',' ORDER BY unit_id) FROM units"),
              "1,2,3,301,302,303");

    test::write_file(path, "[1, 2]");
    // A file whose top level is an array throws instead of returning an error result.
    EXPECT_THROW(import_config_only(conn.get(), path, false, [](const std::string&) {}), TypeError);
}

}  // namespace
}  // namespace zelq::bundleload
