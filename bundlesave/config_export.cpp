/*
 * Exports the configuration tables tags, metrics, units and sources into one JSON file. Each table
 * is read whole with SELECT *, and its values are typed by column type through
 * config_value_from_text. The tables are gathered together with export metadata read from the
 * connection. A table that fails is reported and left out, and the others still go ahead. Failing
 * to write the file, or any other error inside the main try, gives a result with status "error".
 * On success the result holds the counts, the file path and the size, and a summary goes to the
 * line sink.
 */
#include "config_export.h"

#include "bundlesave_module.h"
#include "config_values.h"
#include "file_handles.h"
#include "pq_statement.h"
#include "text_forms.h"
#include "text_helpers.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zelq::bundlesave {

namespace fs = std::filesystem;

namespace {

// Table and ordering column, in the order of the document.
const std::pair<const char*, const char*> kConfigTables[] = {
    {"tags", "tag_id"},
    {"metrics", "metric_id"},
    {"units", "unit_id"},
    {"sources", "source_id"},
};
// Must equal the number of entries in kConfigTables; it is reported as total_tables even when some
// tables fail.
constexpr int kConfigTableCount = 4;

const char* const kUnknown = "unknown";

// errno is read at call time, so this must run right after the failing call.
std::string errno_text(const std::string& path) {
    return std::string(std::strerror(errno)) + ": '" + path + "'";
}

// Creates or replaces `path` with `text`; throws ExportError with the cause.
void write_text_file(const std::string& path, const std::string& text) {
    // "wb" truncates an existing file, and binary mode writes the chosen line separator unchanged.
    zelq::FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw ExportError(errno_text(path));
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        throw ExportError(errno_text(path));
    }
    // The handle is released before fclose so the FilePtr does not close it again; a failing
    // fclose can report a buffered write that did not land.
    if (std::fclose(file.release()) != 0)
        throw ExportError(errno_text(path));
}

struct ConnectionInfo {
    std::string database = kUnknown;
    std::string host = kUnknown;
    // Kept as a JsonValue so the document holds an integer port when one was read and the string
    // "unknown" otherwise.
    zelq::JsonValue port = kUnknown;  // integer when read
    std::string port_text = kUnknown;
};

// Reads database, host and port in this order; the first one missing ends the reading.
ConnectionInfo read_connection_info(PGconn* conn) {
    ConnectionInfo info;
    const char* database = PQdb(conn);
    if (database == nullptr)
        return info;
    info.database = database;
    const char* host = PQhost(conn);
    if (host == nullptr)
        return info;
    info.host = host;
    const char* port = PQport(conn);
    if (port == nullptr || *port == '\0')
        return info;
    const std::string_view port_view(port);
    int number = 0;
    const auto [end, error] = std::from_chars(port_view.data(), port_view.data() + port_view.size(), number);
    if (error != std::errc() || end != port_view.data() + port_view.size())
        return info;
    info.port = number;
    info.port_text = std::to_string(number);
    return info;
}

config_export_result failure(std::string message) {
    config_export_result result;
    result.status = "error";
    result.message = std::move(message);
    return result;
}

}  // namespace

// The separator passed to write_json_document: CRLF on Windows, LF elsewhere.
const char* text_line_separator() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

std::optional<table_data> export_table_data(PGconn* conn, const std::string& table_name,
                                            const std::optional<std::string>& order_column,
                                            const zelq::line_sink& out) {
    // Called outside the try, so a ModuleError reaches the caller instead of being printed and
    // turned into nullopt.
    require_module();
    try {
        if (conn == nullptr)
            throw ExportError("数据库未连接");
        // Names are quoted as identifiers and always looked up in the public schema.
        std::string sql = "SELECT * FROM public." + zelq::quote_identifier(table_name);
        // An empty order column means no ORDER BY, leaving the row order to the server.
        if (order_column && !order_column->empty()) {
            sql += " ORDER BY " + zelq::quote_identifier(*order_column) + " ASC";
        }
        const zelq::PgResultPtr result = with_export_errors([&] { return zelq::run_statement(conn, sql); });
        const int column_count = PQnfields(result.get());
        const int row_count = PQntuples(result.get());
        table_data table;
        std::vector<Oid> types;
        for (int c = 0; c < column_count; ++c) {
            table.columns.emplace_back(PQfname(result.get(), c));
            // The type of each column is kept so that every value below can be converted by column
            // type.
            types.push_back(PQftype(result.get(), c));
        }
        table.data.reserve(static_cast<std::size_t>(row_count));
        for (int r = 0; r < row_count; ++r) {
            zelq::JsonObject row;
            for (int c = 0; c < column_count; ++c) {
                zelq::JsonValue value;
                // A NULL stays a default JsonValue; other values are read with their byte length,
                // not up to a terminator.
                if (!PQgetisnull(result.get(), r, c)) {
                    value = config_value_from_text(
                        types[static_cast<std::size_t>(c)],
                        std::string_view(PQgetvalue(result.get(), r, c),
                                         static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
                row.set(table.columns[static_cast<std::size_t>(c)], std::move(value));
            }
            table.data.push_back(std::move(row));
        }
        table.row_count = row_count;
        return table;
    } catch (const std::exception& error) {
        zelq::emit_lines(out, "✗ " + table_name + " 表导出失败: " + error.what());
        return std::nullopt;
    }
}

config_export_result export_zelq_config(PGconn* conn, const std::string& output_dir, const zelq::line_sink& out) {
    require_module();
    // The directory is created before the connection check and outside the try, so a filesystem
    // error propagates and a call with no connection still creates it.
    if (!fs::exists(fs::path(output_dir))) {
        fs::create_directories(fs::path(output_dir));
        zelq::emit_lines(out, "创建输出目录: " + output_dir);
    }
    if (conn == nullptr) {
        zelq::emit_lines(out, "✗ 无效的数据库连接对象");
        return failure("无效的数据库连接对象");
    }
    const ConnectionInfo info = read_connection_info(conn);
    zelq::emit_lines(out, "✓ 使用已有的数据库连接");
    try {
        const std::string export_time = zelq::iso_form(zelq::local_now());
        zelq::JsonArray table_names;
        for (const auto& [table, order] : kConfigTables)
            table_names.emplace_back(table);
        zelq::JsonObject export_info;
        export_info.push_back("export_time", export_time);
        export_info.push_back("source_database", info.database);
        export_info.push_back("source_host", info.host);
        export_info.push_back("source_port", info.port);
        export_info.push_back("tables", std::move(table_names));

        zelq::emit_lines(out, "开始导出配置表数据...");
        zelq::JsonObject tables;
        struct ExportedTable {
            std::string name;
            std::vector<std::string> columns;
            std::int64_t row_count;
        };
        std::vector<ExportedTable> exported;
        // Tables are exported in kConfigTables order, so the document and the summary list them in
        // that order.
        for (const auto& [table, order] : kConfigTables) {
            zelq::emit_lines(out, std::string("正在导出 ") + table + " 表...");
            std::optional<table_data> data = export_table_data(conn, table, std::string(order), out);
            // A failed table is missing from "tables" but still named in export_info's table list.
            if (!data) {
                zelq::emit_lines(out, std::string("✗ ") + table + " 表导出失败");
                continue;
            }
            zelq::emit_lines(
                out, std::string("✓ ") + table + " 表导出完成，共 " + std::to_string(data->row_count) + " 条记录");
            // to_json runs before columns is moved out on the next line; swapping the two would
            // serialise an empty column list.
            tables.push_back(table, data->to_json());
            exported.push_back({table, std::move(data->columns), data->row_count});
        }
        zelq::JsonObject document;
        document.push_back("export_info", std::move(export_info));
        document.push_back("tables", std::move(tables));

        const std::string file_name = "zelq_config_export_" + zelq::file_stamp_form(zelq::local_now()) + ".json";
        const std::string output_file = (fs::path(output_dir) / file_name).string();

        std::uintmax_t size = 0;
        try {
            write_text_file(output_file, zelq::write_json_document(document, text_line_separator()));
            // The size is taken from the file system after the write, so it counts the separators
            // actually written.
            size = fs::file_size(fs::path(output_file));
            // KB is bytes / 1024 with two decimals: 2560 bytes prints "2.50".
            zelq::emit_lines(out, "✓ 配置数据已保存到: " + output_file + " (" +
                                      zelq::two_decimals_form(static_cast<double>(size) / 1024.0) + " KB)");
        } catch (const std::exception& error) {
            const std::string message = std::string("保存JSON文件失败: ") + error.what();
            zelq::emit_lines(out, "✗ " + message);
            // A failed write gives an error result even when every table was read.
            return failure(message);
        }

        config_export_result result;
        result.status = "success";
        result.export_time = export_time;
        // Missing parts keep their placeholder, as in "unknown@unknown:unknown".
        result.source_database = info.database + "@" + info.host + ":" + info.port_text;
        result.output_file = output_file;
        result.total_tables = kConfigTableCount;
        // Only tables that were read count here; total_tables stays 4.
        result.successful_exports = static_cast<int>(exported.size());
        for (const auto& table : exported) {
            result.total_records += table.row_count;
            result.tables.emplace_back(table.name, table.row_count);
        }
        // Rounded to two decimals: 1536 bytes gives 1.5.
        result.file_size_kb = zelq::round_to_2(static_cast<double>(size) / 1024.0);

        zelq::emit_lines(out, "\n=== 导出数据概况 ===");
        zelq::emit_lines(out, "导出时间: " + export_time);
        zelq::emit_lines(out, "源数据库: " + result.source_database);
        zelq::emit_lines(out, "成功导出: " + std::to_string(result.successful_exports) + "/" +
                                  std::to_string(kConfigTableCount) + " 个表");
        for (const auto& table : exported) {
            zelq::emit_lines(out, "  " + table.name + ": " +
                                      zelq::group_thousands(static_cast<long long>(table.row_count)) + " 条记录, " +
                                      std::to_string(table.columns.size()) + " 个字段");
            // Column names are listed in the result's column order.
            zelq::emit_lines(out, "    字段: " + zelq::joined(table.columns, ", "));
        }
        zelq::emit_lines(out, "总记录数: " + zelq::group_thousands(static_cast<long long>(result.total_records)));
        zelq::emit_lines(out, "导出文件: " + file_name);
        return result;
    } catch (const std::exception& error) {
        const std::string message = std::string("导出过程中发生错误: ") + error.what();
        zelq::emit_lines(out, "✗ " + message);
        return failure(message);
    }
}

}  // namespace zelq::bundlesave
