/*
 * Loads the configuration tables from a JSON document into PostgreSQL over the caller's libpq
 * connection. import_config_only reads and parses a file, then hands the object to
 * import_config_tables. import_config_tables checks every table record first, optionally clears
 * the chosen tables inside one transaction, and then runs each table_import_order step. Each step
 * goes through import_named_table and _run_config_import, which print progress lines and turn
 * exceptions into failure records, down to import_config_table. import_config_table picks the
 * columns shared by the rows and the catalog, checks required values, bulk-inserts the rows and
 * advances the key sequence. A unique-key conflict counts as success when every incoming row is
 * already stored identically.
 */
#include "config_import.h"
#include "text_helpers.h"

#include "log_text.h"
#include "module_load.h"

#include <csv_bulk_insert.h>
#include "statement_runner.h"

#include <text_forms.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace zelq::bundleload {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

namespace {

// _table_columns turns the rows of this catalog query into target_columns, so the loaded columns
// follow the table's declared order.
constexpr const char* kTableColumnsSql =
    "SELECT column_name, data_type FROM information_schema.columns\n"
    "               WHERE table_schema = 'public' AND table_name = $1\n"
    "               ORDER BY ordinal_position";

// The sequence behind a key column (serial or identity), NULL when it has none.
constexpr const char* kKeySequenceSql = "SELECT pg_get_serial_sequence($1, $2)";

// Moves a sequence past the largest key of its table; never moves it back. %1$s is the quoted
// column, %2$s the qualified table.
constexpr const char* kAdvanceSequenceSql =
    "SELECT setval($1::regclass, s.top) "
    "FROM (SELECT max(%1$s)::bigint AS top FROM %2$s) AS s "
    "WHERE s.top IS NOT NULL AND s.top > coalesce(pg_sequence_last_value($1::regclass), 0)";

// The configuration import reports the server's whole text (detail lines included).
zelq::PgResultPtr run_config_statement(PGconn* conn, const std::string& sql,
                                       const std::vector<statement_parameter>& parameters = {}) {
    // A null connection is refused before any statement is built, with the same error type that
    // server refusals get below.
    if (conn == nullptr) {
        throw DatabaseError("数据库未连接");
    }
    try {
        return zelq::run_statement(conn, sql, parameters);
    } catch (const zelq::ServerError& failure) {
        // Server refusals are rewrapped as DatabaseError with the full report and the SQLSTATE,
        // which import_config_table compares against UNIQUE_VIOLATION.
        throw DatabaseError(failure.report(), failure.sqlstate());
    }
}

// A required value counts as empty when the key is absent (find gives a null pointer), when it is
// JSON null, or when it is an empty string; 0 and false count as present.
bool empty_required_value(const JsonValue* value) {
    return value == nullptr || value->is_null() || (value->is_string() && value->as_string().empty());
}

// Removes every row of the table. Inside import_config_tables this runs within the open
// TransactionScope, so a later rollback brings the rows back.
void clear_table(PGconn* conn, const std::string& table) {
    run_config_statement(conn, "DELETE FROM " + zelq::quote_identifier(table));
}

// Tables or columns without an owning sequence (no row or a NULL result) are left untouched;
// otherwise the found sequence is advanced by kAdvanceSequenceSql.
void advance_key_sequence(PGconn* conn, const std::string& table, const std::string& column) {
    // The table is qualified with public to match the schema that the catalog query reads.
    const std::string qualified_table = "public." + zelq::quote_identifier(table);
    const zelq::PgResultPtr found = run_config_statement(conn, kKeySequenceSql, {qualified_table, column});
    if (PQntuples(found.get()) == 0 || PQgetisnull(found.get(), 0, 0)) {
        return;
    }
    const std::string sequence = PQgetvalue(found.get(), 0, 0);
    std::string sql = kAdvanceSequenceSql;
    // Replaces only the first occurrence; each mark appears once in kAdvanceSequenceSql.
    const auto replace = [&sql](std::string_view mark, const std::string& text) {
        sql.replace(sql.find(mark), mark.size(), text);
    };
    // The column is spliced in quoted, while the sequence name travels as parameter $1 and is
    // never spliced into the text.
    replace("%1$s", zelq::quote_identifier(column));
    replace("%2$s", qualified_table);
    run_config_statement(conn, sql, {sequence});
}

// How many of the rows (a JSON array, read into the table's row type) have no stored row with
// the same value in every listed column. %1$s is the qualified table, %2$s the comparison.
constexpr const char* kRowsNotStoredSql =
    "SELECT count(*) FROM json_populate_recordset(NULL::%1$s, $1::json) AS incoming "
    "WHERE NOT EXISTS (SELECT 1 FROM %1$s AS stored WHERE %2$s)";

// True when every row is already stored with the same values in the loaded columns, as after
// an import of the same document; false when that cannot be told.
bool rows_already_stored(PGconn* conn, const std::string& table, const target_columns& columns, const JsonArray& rows) {
    std::string comparison;
    for (const auto& [name, data_type] : columns) {
        const std::string column = zelq::quote_identifier(name);
        const bool json_column = data_type == "json" || data_type == "jsonb";
        const std::string cast = json_column ? "::jsonb" : "";
        // Builds one IS NOT DISTINCT FROM test per loaded column, joined with AND, so NULL matches
        // NULL; json and jsonb sides are cast to jsonb so they can be compared. Example: columns
        // (id integer, meta json) give stored.id IS NOT DISTINCT FROM incoming.id AND
        // stored.meta::jsonb IS NOT DISTINCT FROM incoming.meta::jsonb, with the names quoted.
        comparison += (comparison.empty() ? "" : " AND ") + ("stored." + column + cast) + " IS NOT DISTINCT FROM " +
                      ("incoming." + column + cast);
    }
    std::string sql = kRowsNotStoredSql;
    const std::string qualified_table = "public." + zelq::quote_identifier(table);
    // %1$s appears twice (the record type and the stored table), so every occurrence is replaced,
    // searching again from the start after each replacement.
    for (std::size_t at = sql.find("%1$s"); at != std::string::npos; at = sql.find("%1$s"))
        sql.replace(at, 4, qualified_table);
    sql.replace(sql.find("%2$s"), 4, comparison);
    // Any failure of this check, such as a row that json_populate_recordset cannot read, counts as
    // not stored, and the caller then rethrows the original conflict.
    try {
        // All rows are sent as one compact JSON array in $1; a missing count of "0" means every
        // incoming row has a stored match.
        const zelq::PgResultPtr missing = run_config_statement(conn, sql, {zelq::write_json_compact(JsonValue(rows))});
        return zelq::first_value(missing.get()) == "0";
    } catch (const std::exception&) {
        return false;
    }
}

// Error text is flattened to one line so each failure fits one printed line and one record field.
std::string failure_text(const std::exception& error) {
    return single_line_text(error.what());
}

// Shared body of the four per-table entry points. It rejects a non-object record, then delegates
// to _run_config_import, which catches every other failure.
table_import_result import_named_table(PGconn* conn, const char* table, const JsonValue& record, bool clear_existing,
                                       const zelq::line_sink& line_sink) {
    if (!record.is_object()) {
        throw TypeError(std::string(table) + " 表的数据记录不是JSON对象");
    }
    return _run_config_import(conn, table, record, clear_existing, line_sink);
}

}  // namespace

// import_config_tables runs these steps front to back when loading and back to front when
// clearing.
const std::array<table_import_step, 4> table_import_order = {{
    {"units", &import_units_table},
    {"metrics", &import_metrics_table},
    {"sources", &import_sources_table},
    {"tags", &import_tags_table},
}};

// The data_type text kept here is what _coerce_for_copy and rows_already_stored compare against
// "json" and "jsonb".
target_columns _table_columns(PGconn* conn, const std::string& table) {
    const zelq::PgResultPtr result = run_config_statement(conn, kTableColumnsSql, {table});
    target_columns columns;
    const int rows = PQntuples(result.get());
    columns.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        columns.emplace_back(PQgetvalue(result.get(), row, 0), PQgetvalue(result.get(), row, 1));
    }
    return columns;
}

JsonValue _coerce_for_copy(const JsonValue& value, std::string_view data_type) {
    // JSON null is returned before the type check, so a null json column stays SQL NULL and does
    // not become the JSON text null.
    if (value.is_null())
        return JsonValue();
    if (data_type == "json" || data_type == "jsonb") {
        return JsonValue(zelq::write_json_line(value));
    }
    return value;
}

table_import_result import_config_table(PGconn* conn, const std::string& table, const JsonValue& rows,
                                        bool clear_existing) {
    // The static empty array lets a null data member take the same path as an empty list.
    static const JsonArray no_rows;
    if (!rows.is_null() && !rows.is_array()) {
        throw InvalidValueError(table + " 表的data不是行列表");
    }
    const JsonArray& row_list = rows.is_array() ? rows.as_array() : no_rows;
    // Every row is checked to be an object before the clearing below, so malformed data throws
    // without deleting anything.
    for (const auto& row : row_list) {
        if (!row.is_object()) {
            throw InvalidValueError(table + " 表的data含有不是对象的行");
        }
    }
    const auto total = static_cast<long long>(row_list.size());

    // Clearing happens before the empty check, so clear_existing with no rows still leaves the
    // table empty.
    if (clear_existing) {
        clear_table(conn, table);
    }
    // An empty list succeeds before any catalog query, with count and total both 0, so a missing
    // table is not reported here.
    if (total == 0) {
        return {true, std::nullopt, 0, 0};
    }

    const target_columns target = _table_columns(conn, table);
    // No catalog columns is taken as a missing table and reported as a failure record (count 0,
    // total = row count), not as an exception.
    if (target.empty()) {
        return {false, "目标表不存在: " + table, 0, total};
    }

    // Union of keys over all rows, so a column present in only some rows is still loaded, with
    // NULL for the rows that lack it.
    std::set<std::string> exported;
    for (const auto& row : row_list) {
        for (const auto& [key, value] : row.as_object())
            exported.insert(key);
    }
    const std::vector<std::string> exported_names(exported.begin(), exported.end());

    target_columns selected;
    std::vector<std::string> columns;
    // Catalog order is kept and keys the table does not have are dropped without notice. Example:
    // rows with keys {id, name, extra} against a table (id, name, created) load id and name only.
    for (const auto& column : target) {
        if (exported.count(column.first) > 0) {
            selected.push_back(column);
            columns.push_back(column.first);
        }
    }
    if (columns.empty()) {
        return {false,
                "导出数据与目标表 " + table + " 没有交集列（导出: " + quoted_name_list(exported_names) +
                    " / 目标: " + quoted_pair_list(target) + "）",
                0, total};
    }

    // A required column must be among the loaded columns, else a failure record is returned. It
    // must also be non-empty in every row, else InvalidValueError is thrown with the 1-based row
    // number (the first row is row 1). Both checks finish before the COPY.
    const auto required = CONFIG_TABLE_REQUIRED.find(table);
    if (required != CONFIG_TABLE_REQUIRED.end()) {
        for (const auto& column : required->second) {
            if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                return {false, table + " 缺少必需列 " + column + "（导出列: " + quoted_name_list(exported_names) + "）",
                        0, total};
            }
            for (std::size_t position = 0; position < row_list.size(); ++position) {
                if (empty_required_value(row_list[position].as_object().find(column))) {
                    throw InvalidValueError(table + " 第 " + std::to_string(position + 1) + " 行的 " + column +
                                            " 为空");
                }
            }
        }
    }

    // One CsvRow per input row, with values in the order of `columns`; a key missing from a row
    // becomes JSON null.
    std::vector<zelq::streamrail::CsvRow> payload;
    payload.reserve(row_list.size());
    for (const auto& row : row_list) {
        zelq::streamrail::CsvRow values;
        values.reserve(selected.size());
        for (const auto& [name, data_type] : selected) {
            const JsonValue* value = row.as_object().find(name);
            values.push_back(value != nullptr ? _coerce_for_copy(*value, data_type) : JsonValue());
        }
        payload.push_back(std::move(values));
    }

    // count starts at 0, so an already-present outcome reports zero inserted while total keeps the
    // row count.
    table_import_result result{true, std::nullopt, 0, total};
    try {
        result.count = static_cast<long long>(zelq::streamrail::bulk_insert_rows(conn, table, columns, payload));
    } catch (const zelq::Error& error) {
        // A key conflict on a re-import of the same document: the rows are there already.
        if (clear_existing || error.sqlstate() != UNIQUE_VIOLATION || PQstatus(conn) != CONNECTION_OK ||
            !rows_already_stored(conn, table, selected, row_list)) {
            // Rethrown unless nothing was cleared, the SQLSTATE is unique_violation, the
            // connection still works, and every row matches a stored row.
            throw;
        }
        result.already_present = true;
    }
    // Runs after both an insert and an already-present outcome, treating each required column as a
    // key column whose sequence may need advancing.
    if (required != CONFIG_TABLE_REQUIRED.end()) {
        for (const auto& column : required->second)
            advance_key_sequence(conn, table, column);
    }
    return result;
}

table_import_result _run_config_import(PGconn* conn, const std::string& table, const JsonValue& data,
                                       bool clear_existing, const zelq::line_sink& line_sink) {
    const LineWriter write(line_sink);
    write("\n--- 导入 " + table + " 表 ---");
    std::string failure;
    try {
        // A data object without "data", or a non-object, is passed on as JSON null, which
        // import_config_table treats as zero rows.
        const JsonValue* rows = data.is_object() ? data.find("data") : nullptr;
        table_import_result result =
            import_config_table(conn, table, rows != nullptr ? *rows : JsonValue(), clear_existing);
        // already_present is tested first because both outcomes carry success true.
        if (result.success && result.already_present) {
            write("✓ " + table + " - 已存在，" + std::to_string(result.total.value_or(0)) +
                  " 条记录与数据库中相同，跳过");
            return result;
        }
        if (result.success) {
            write("✓ " + table + " - 导入成功，" + std::to_string(result.count) + "/" +
                  std::to_string(result.total.value_or(0)) + " 条记录");
            return result;
        }
        // Failure records from import_config_table (missing table, no shared columns, missing
        // required column) get the same failure line as exceptions.
        failure = single_line_text(result.error.value_or(std::string()));
    } catch (const std::exception& error) {
        failure = failure_text(error);
    }
    write("✗ " + table + " - 导入失败: " + failure);
    // total is left empty on every failure path here, even when the inner record carried one.
    return {false, failure, 0, std::nullopt};
}

table_import_result import_units_table(PGconn* conn, const JsonValue& units_data, bool clear_existing,
                                       const zelq::line_sink& line_sink) {
    return import_named_table(conn, "units", units_data, clear_existing, line_sink);
}

table_import_result import_metrics_table(PGconn* conn, const JsonValue& metrics_data, bool clear_existing,
                                         const zelq::line_sink& line_sink) {
    return import_named_table(conn, "metrics", metrics_data, clear_existing, line_sink);
}

table_import_result import_sources_table(PGconn* conn, const JsonValue& sources_data, bool clear_existing,
                                         const zelq::line_sink& line_sink) {
    return import_named_table(conn, "sources", sources_data, clear_existing, line_sink);
}

table_import_result import_tags_table(PGconn* conn, const JsonValue& tags_data, bool clear_existing,
                                      const zelq::line_sink& line_sink) {
    return import_named_table(conn, "tags", tags_data, clear_existing, line_sink);
}

config_import_result import_config_tables(PGconn* conn, const JsonValue& config_data, bool clear_existing,
                                          const zelq::line_sink& line_sink) {
    require_module_ready();
    if (!config_data.is_object()) {
        throw TypeError("配置数据不是JSON对象");
    }
    // A missing "tables" member acts as an empty object: every step is skipped and the run ends in
    // success with zero tables.
    static const JsonValue no_tables = JsonObject{};
    const JsonValue* tables = config_data.find("tables");
    if (tables == nullptr)
        tables = &no_tables;
    if (!tables->is_object()) {
        throw TypeError("配置数据的tables字段不是JSON对象");
    }

    // Which steps run, decided (and the records checked) before any statement.
    std::vector<bool> runs(table_import_order.size(), false);
    // Every record is checked before any statement, so a malformed later table cannot leave
    // earlier tables cleared or loaded.
    for (std::size_t i = 0; i < table_import_order.size(); ++i) {
        const char* table = table_import_order[i].table;
        const JsonValue* record = tables->find(table);
        if (record == nullptr)
            continue;
        if (!record->is_object()) {
            throw TypeError(std::string(table) + " 表的数据记录不是JSON对象");
        }
        const JsonValue* rows = record->find("data");
        if (rows == nullptr) {
            throw MissingKeyError(std::string(table) + " 表的数据记录缺少data字段");
        }
        runs[i] = truthy(*rows);  // null, false, zero and empty values hold no data
    }

    const LineWriter write(line_sink);
    write("开始导入配置表数据...");
    config_import_result result;
    result.start_time = zelq::iso_form(zelq::local_now());

    // Records the failing table, prints it and marks the whole result as an error; roll_back keeps
    // failed_tables and error.
    const auto fail = [&](const std::string& table, const std::string& text) {
        result.failed_tables.push_back({table, text});
        write("✗ " + table + " - 导入异常: " + text);
        result.status = "error";
        result.error = text;
    };

    // With clearing, the run is one unit: a failure after the clearing brings every table back
    // as it was, instead of leaving emptied tables behind.
    std::optional<zelq::TransactionScope> transaction;
    // Drops the scope without committing, then zeroes the counters because the loaded tables no
    // longer hold their rows. Without clearing there is no transaction, so tables loaded before a
    // failure stay loaded and stay listed.
    const auto roll_back = [&] {
        if (!transaction)
            return;
        transaction.reset();
        result.imported_tables.clear();
        result.total_records = 0;
        result.success_count = 0;
        write("⚠ 配置表导入已回滚，各表保持导入前的数据");
    };

    // Dependants first (tags before units), so their references do not block the clearing.
    if (clear_existing) {
        // i-- > 0 visits size-1 down to 0 without unsigned wraparound. The transaction opens at
        // the first table to clear, so a run with nothing to clear opens none.
        for (std::size_t i = table_import_order.size(); i-- > 0;) {
            if (!runs[i])
                continue;
            try {
                if (!transaction)
                    transaction.emplace(conn);
                clear_table(conn, table_import_order[i].table);
            } catch (const std::exception& error) {
                fail(table_import_order[i].table, failure_text(error));
                roll_back();
                return result;
            }
        }
    }

    // The first failing step ends the run; steps get clear_existing false because the clearing
    // already happened above.
    for (std::size_t i = 0; i < table_import_order.size(); ++i) {
        const table_import_step& step = table_import_order[i];
        if (!runs[i]) {
            write(std::string("⚠ 跳过 ") + step.table + " 表（无数据或表不存在）");
            continue;
        }
        std::string failure;
        try {
            // find cannot give null here, because runs[i] is set only for records that were found.
            const table_import_result outcome = step.function(conn, *tables->find(step.table), false, line_sink);
            if (outcome.success) {
                result.imported_tables.emplace_back(step.table, outcome.count);
                result.total_records += outcome.count;
                result.success_count += 1;
                continue;
            }
            failure = outcome.error.value_or(std::string());
        } catch (const std::exception& error) {
            failure = failure_text(error);
        }
        fail(step.table, failure);
        roll_back();
        return result;
    }

    // A commit failure is handled like a step failure: error status, rollback of the counters, no
    // end_time.
    if (transaction) {
        try {
            transaction->commit();
        } catch (const std::exception& error) {
            const std::string text = failure_text(error);
            write("✗ 配置表导入提交失败: " + text);
            result.status = "error";
            result.error = text;
            roll_back();
            return result;
        }
        transaction.reset();
    }

    // end_time is set only on this success path; error results leave it unset.
    result.end_time = zelq::iso_form(zelq::local_now());
    result.status = "success";
    write("\n配置表导入完成！成功: " + std::to_string(result.success_count) + " 个表");
    return result;
}

std::string detect_import_type(const std::string& file_path) {
    if (zelq::ends_with(file_path, ".zip"))
        return "complete";
    if (zelq::ends_with(file_path, ".json"))
        return "config_only";
    throw InvalidValueError("不支持的文件格式: " + file_path);
}

config_import_result import_config_only(PGconn* conn, const std::string& json_file, bool clear_existing,
                                        const zelq::line_sink& line_sink) {
    require_module_ready();
    const LineWriter write(line_sink);
    write("=== 开始配置表导入 ===");
    JsonValue document;
    try {
        // Opened in binary mode so the bytes reach the parser unchanged.
        std::ifstream file(json_file, std::ios::binary);
        if (!file) {
            throw FileNotFoundError("无法打开文件: " + json_file);
        }
        std::ostringstream content;
        content << file.rdbuf();
        // bad() after streaming the buffer reports a read error that happened during the copy.
        if (file.bad()) {
            throw ImportError("读取文件失败: " + json_file);
        }
        document = zelq::parse_json(content.str());
        write("✓ 成功加载: " + printable_text(json_file));
    } catch (const std::exception& error) {
        const std::string text = single_line_text(error.what());
        write("✗ 加载失败: " + text);
        config_import_result failed;
        failed.load_failure = true;
        failed.status = "error";
        failed.error = text;
        return failed;
    }

    config_import_result result = import_config_tables(conn, document, clear_existing, line_sink);
    // import_type and source_file are set only once loading succeeded, including on error results
    // from the table import.
    result.import_type = "config_only";
    result.source_file = json_file;
    return result;
}

}  // namespace zelq::bundleload
