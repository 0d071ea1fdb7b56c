/*
 * Runs a whole package import inside a private temporary directory that is removed on every exit
 * path. `import_complete_zelq` creates the directory and a clean-up guard, then lets
 * `PackageImport` run its steps in order: extraction, metadata display, optional clearing of
 * tsdata, key repair, configuration tables, then NPZ time series. `PackageImport` writes its
 * findings into the caller's result through a reference. It returns the problems that did not stop
 * the run, and those turn the status into "error". Exceptions are mapped to "error" by kind. After
 * clean-up, a final line reports a stop or a possibly incomplete database.
 */
#include "package_import.h"

#include "temp_directory.h"
#include "text_helpers.h"

#include "config_import.h"
#include "import_stop.h"
#include "index_maintenance.h"
#include "log_text.h"
#include "module_load.h"
#include "package_extraction.h"
#include "statement_runner.h"
#include "text_forms.h"
#include "tsdata_import.h"
#include "tsdata_load_plan.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelq::bundleload {

namespace fs = std::filesystem;

namespace {

// The prefix of the temporary directory's name.
const char* const TEMP_PREFIX = "zelq_import_";
const char* const METADATA_NAME = "export_metadata.json";
// Only top-level JSON files whose names start with this prefix count as the configuration.
const char* const CONFIG_PREFIX = "zelq_config_export_";

// A new directory readable by this user only, in the system's temporary location.
zelq::ScopedTempDir make_private_temp_dir() {
    // Turns the directory helper's error into the ImportError that callers are told to expect,
    // naming only the pattern that was tried.
    try {
        return zelq::ScopedTempDir(TEMP_PREFIX);
    } catch (const zelq::TempDirectoryError& error) {
        throw ImportError("无法创建临时目录: " + error.pattern());
    }
}

// Removes the temporary directory when the import leaves, on every path, and says so.
class TempDirectoryCleanup {
public:
    // Holds references, so it must be declared after the directory it removes. Destruction in
    // reverse order then runs this guard while the directory object still exists.
    TempDirectoryCleanup(zelq::ScopedTempDir& directory, const zelq::line_sink& sink)
        : directory_(directory), sink_(sink) {}
    // Not copyable, so the directory is removed and reported only once.
    TempDirectoryCleanup(const TempDirectoryCleanup&) = delete;
    TempDirectoryCleanup& operator=(const TempDirectoryCleanup&) = delete;
    ~TempDirectoryCleanup() {
        try {
            std::error_code error;
            // The error_code overload returns false when existence cannot be checked, so the guard
            // is then silent rather than throwing.
            if (!fs::exists(directory_.path(), error))
                return;
            error = directory_.remove();
            if (error) {
                zelq::emit_lines(sink_, "⚠ 清理临时目录失败: " + error.message());
            } else {
                zelq::emit_lines(sink_, "✓ 临时目录已清理: " + directory_.path());
            }
        } catch (...) {
            // Nothing may leave a destructor; the lines are only information.
        }
    }

private:
    zelq::ScopedTempDir& directory_;
    const zelq::line_sink& sink_;
};

// Read in binary mode, so the text reaches the JSON parser byte for byte; only a stream failure
// (bad), not end of file, counts as a read error.
std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ImportError("无法读取文件: " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw ImportError("无法读取文件: " + path.string());
    return content.str();
}

// Regular files directly in `directory` whose names pass `accept`, sorted by name.
template <class Accept>
std::vector<fs::path> files_in(const fs::path& directory, Accept accept) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file() && accept(entry.path().filename().string()))
            found.push_back(entry.path());
    }
    // Directory iteration order is unspecified, so sorting makes the choice of `front()`
    // repeatable: "a.json" is chosen before "b.json".
    std::sort(found.begin(), found.end());
    return found;
}

// Strings are shown without quotes; any other value is written as compact JSON, for example the
// number 5 becomes "5".
std::string value_text(const zelq::JsonValue& value) {
    return printable_text(value.is_string() ? value.as_string() : zelq::write_json_compact(value));
}

// A field the import reads from the metadata, named by its path when it is missing.
const zelq::JsonValue& metadata_field(const zelq::JsonObject& record, const char* key, const char* path) {
    // The dotted path, such as "export_info.time_range.start", names the field in the error even
    // though only the last key is looked up here.
    const zelq::JsonValue* value = record.find(key);
    if (value == nullptr)
        throw MissingKeyError(std::string("元数据缺少必需字段: ") + path);
    return *value;
}

const zelq::JsonObject& metadata_record(const zelq::JsonObject& record, const char* key, const char* path) {
    const zelq::JsonValue& value = metadata_field(record, key, path);
    if (!value.is_object())
        throw TypeError(std::string("元数据字段不是JSON对象: ") + path);
    return value.as_object();
}

zelq::JsonValue status_record(const std::string& status) {
    return zelq::JsonObject{{"status", status}};
}

class PackageImport {
public:
    PackageImport(PGconn* conn, const package_import_options& options, const zelq::line_sink& sink,
                  complete_import_result& result, const fs::path& temp)
        : conn_(conn), options_(options), sink_(sink), result_(result), temp_(temp) {}

    // Runs the steps; returns the problems that make the import end in "error" although
    // every step ran.
    std::vector<std::string> run(const std::string& export_file) {
        // Checked before extraction, so a bad value fails without touching the temporary directory
        // or the database.
        if (options_.batch_size < 1)
            throw InvalidValueError("batch_size 必须大于 0");
        extract(export_file);
        // The metadata is only displayed; a missing file is a warning, but a file that exists and
        // is malformed ends the import.
        show_metadata();
        // The last cancellation point before the first statement that writes to the database.
        zelq::throw_if_cancelled(options_.cancel_group);
        if (options_.clear_tsdata)
            clear_tsdata();
        // A key or index that an interrupted import left missing comes back before anything
        // else is loaded (the clearing above is the remedy for duplicates, so it comes first).
        keys_repaired_ = repair_tsdata_keys(conn_, sink_);
        zelq::throw_if_cancelled(options_.cancel_group);
        // Returns false only when no configuration file exists; a failed configuration import
        // throws and ends `run` here.
        if (import_configuration()) {
            import_time_series();
        } else {
            emit("\n--- 跳过时间序列数据导入 ---");
            emit("⚠ 由于配置表导入失败，跳过时间序列数据导入");
            result_.tsdata_import = zelq::JsonObject{{"status", "skipped"}, {"reason", "config_import_failed"}};
            problems_.push_back("导出包中未找到配置表数据，未导入任何数据");
        }
        return problems_;
    }

private:
    void emit(const std::string& text) { zelq::emit_lines(sink_, text); }

    void extract(const std::string& export_file) {
        emit("\n--- 步骤1: 解压导出文件 ---");
        const std::size_t members = extract_package(export_file, temp_, options_.cancel_group);
        emit("✓ 解压完成，包含 " + std::to_string(members) + " 个文件");
    }

    // Once the file exists, export_info, its export_time and its time_range start and end are all
    // required.
    void show_metadata() {
        const fs::path path = temp_ / METADATA_NAME;
        if (!fs::exists(path)) {
            emit("⚠ 未找到元数据文件");
            return;
        }
        const zelq::JsonValue metadata = zelq::parse_json(read_text_file(path));
        emit("✓ 元数据加载成功");
        if (!metadata.is_object())
            throw InvalidValueError("元数据不是JSON对象");
        const zelq::JsonObject& info = metadata_record(metadata.as_object(), "export_info", "export_info");
        emit("  导出时间: " + value_text(metadata_field(info, "export_time", "export_info.export_time")));
        const zelq::JsonObject& range = metadata_record(info, "time_range", "export_info.time_range");
        const std::string start = value_text(metadata_field(range, "start", "export_info.time_range.start"));
        const std::string end = value_text(metadata_field(range, "end", "export_info.time_range.end"));
        emit("  时间范围: " + start + " ~ " + end);
    }

    void clear_tsdata() {
        emit("\n--- 清空时间序列数据 ---");
        // Removes every tsdata row; it runs before key repair because duplicates would stop the
        // key from being rebuilt.
        run_statement(conn_, "DELETE FROM tsdata");
        emit("✓ 时间序列数据已清空");
    }

    // The configuration JSON by the rules of the package layout; nullopt when there is none.
    std::optional<fs::path> find_configuration() {
        // A prefixed JSON file at the top level wins over anything in config/; within each place,
        // the first name in sorted order is taken.
        const auto top = files_in(temp_, [](const std::string& name) {
            return zelq::starts_with(name, CONFIG_PREFIX) && zelq::ends_with(name, ".json");
        });
        if (!top.empty())
            return top.front();
        const fs::path folder = temp_ / "config";
        if (fs::is_directory(folder)) {
            const auto nested =
                files_in(folder, [](const std::string& name) { return zelq::ends_with(name, ".json"); });
            if (!nested.empty())
                return nested.front();
            // The two warnings tell an empty config/ folder apart from a missing one.
            emit("⚠ 未找到配置表数据文件");
        } else {
            emit("⚠ 未找到配置表数据");
        }
        return std::nullopt;
    }

    // True when the configuration was imported; throws when its import failed.
    bool import_configuration() {
        emit("\n--- 步骤2: 导入配置表 ---");
        const std::optional<fs::path> file = find_configuration();
        if (!file) {
            result_.config_import = status_record("not_found");
            return false;
        }
        const zelq::JsonValue document = zelq::parse_json(read_text_file(*file));
        if (!document.is_object())
            throw TypeError("配置表数据不是JSON对象: " + file->filename().string());
        const config_import_result imported =
            import_config_tables(conn_, document, options_.clear_config_tables, sink_);
        // Stored before success is judged, so a failed configuration import still reports its
        // per-table details in the result.
        result_.config_import = zelq::JsonValue(imported.to_json());
        // Only a run that imported at least one table counts: four tables without rows do not.
        if (imported.succeeded() && imported.success_count > 0 && imported.failed_tables.empty()) {
            emit("✓ 配置表导入完全成功");
            return true;
        }
        emit("✗ 配置表导入存在失败: 成功" + std::to_string(imported.success_count) + "个表, 失败" +
             std::to_string(imported.failed_tables.size()) + "个表");
        for (const auto& failure : imported.failed_tables) {
            emit("  - " + printable_text(failure.table_name) + ": " + printable_text(failure.error));
        }
        // Throwing rather than returning false keeps the time series from loading on top of
        // partial configuration.
        throw ImportError("配置表导入失败，停止后续导入");
    }

    // Top-level files come first and then tsdata/, each group sorted on its own, so a top-level
    // "z.npz" precedes "tsdata/a.npz".
    std::vector<std::string> npz_files() {
        std::vector<std::string> paths;
        const auto accept = [](const std::string& name) { return zelq::ends_with(name, ".npz"); };
        for (const auto& path : files_in(temp_, accept))
            paths.push_back(path.string());
        const fs::path folder = temp_ / "tsdata";
        if (fs::is_directory(folder)) {
            for (const auto& path : files_in(folder, accept))
                paths.push_back(path.string());
        }
        return paths;
    }

    void import_time_series() {
        emit("\n--- 步骤3: 导入时间序列数据 ---");
        const std::vector<std::string> files = npz_files();
        if (files.empty()) {
            emit("⚠ 未找到时间序列数据文件");
            result_.tsdata_import = status_record("not_found");
            return;
        }
        emit("找到 " + std::to_string(files.size()) + " 个npz文件");
        tsdata_load_plan plan = plan_tsdata_load(conn_, files);
        // Indexes are dropped for a bulk load only when the plan allows it and the caller lets the
        // import manage indexes.
        plan.bulk = plan.bulk && options_.manage_indexes;
        // After a repair the aggregates may lack what the interrupted import stored.
        plan.refresh_whole_range = keys_repaired_;
        if (plan.bulk) {
            // A failed drop is not fatal: the load continues with the key and indexes in place.
            try {
                drop_tsdata_indexes(conn_, false, sink_);
            } catch (const std::exception& error) {
                emit(std::string("  ⚠ 摘除索引失败（继续导入）: ") + single_line_text(error.what()));
            }
        } else if (options_.manage_indexes) {
            emit("  ⚠ 保留 tsdata 主键和索引导入（" + plan.keyed_reason + "），与已有样本冲突的文件将被拒绝");
        }
        const import_summary summary =
            import_tsdata_from_npz(conn_, files, options_.batch_size, options_.manage_indexes,
                                   options_.parallel_workers, options_.worker_params, sink_, plan, options_.cancel_group);
        result_.tsdata_import = zelq::JsonValue(summary.to_json());
        // Files that failed do not stop the others; their names become one problem, so the run
        // ends in "error" after everything else was loaded.
        if (!summary.failed_files.empty()) {
            std::vector<std::string> names;
            for (const auto& failure : summary.failed_files)
                names.push_back(printable_text(failure.filename));
            problems_.push_back(std::to_string(names.size()) + " 个时间序列文件导入失败: " + zelq::joined(names, ", "));
        }
        // An index rebuild counts as failed either through an error text or through a record that
        // reports it incomplete.
        if (summary.indexes) {
            if (const std::string* error = summary.indexes->error()) {
                problems_.push_back("tsdata 主键和索引重建失败: " + *error);
            } else if (!summary.indexes->record()->complete()) {
                problems_.push_back("tsdata 主键和索引重建失败: " +
                                    zelq::joined(summary.indexes->record()->errors, "; "));
            }
        }
    }

    // All references point into the caller's scope and must outlive this object.
    PGconn* conn_;
    const package_import_options& options_;
    const zelq::line_sink& sink_;
    complete_import_result& result_;
    const fs::path& temp_;
    std::vector<std::string> problems_;
    // Set in `run` before the configuration step and read by `import_time_series` to widen the
    // aggregate refresh.
    bool keys_repaired_ = false;
};

// Yields a count only for an object whose field is a non-zero integer; a missing record, a missing
// key, a non-integer or a zero all print nothing.
std::optional<std::int64_t> nonzero_count(const std::optional<zelq::JsonValue>& record, const char* key) {
    if (!record || !record->is_object())
        return std::nullopt;
    const zelq::JsonValue* value = record->find(key);
    if (value == nullptr || value->kind() != zelq::JsonValue::Kind::integer)
        return std::nullopt;
    const std::int64_t count = value->as_int64();
    return count != 0 ? std::optional<std::int64_t>(count) : std::nullopt;
}

void finish_success(complete_import_result& result, const zelq::line_sink& sink) {
    result.status = "success";
    zelq::emit_lines(sink, "\n=== 完整导入成功 ===");
    if (const auto total = nonzero_count(result.config_import, "total_records")) {
        zelq::emit_lines(sink, "配置表: " + zelq::group_thousands(static_cast<long long>(*total)) + " 条记录");
    }
    if (const auto total = nonzero_count(result.tsdata_import, "total_rows")) {
        zelq::emit_lines(sink, "时间序列: " + zelq::group_thousands(static_cast<long long>(*total)) + " 行数据");
    }
}

const char* incomplete_line(completion_advice advice) {
    return advice == completion_advice::recreate ? INCOMPLETE_IMPORT_RECREATE_LINE : INCOMPLETE_IMPORT_LINE;
}

const char* stopped_incomplete_text(completion_advice advice) {
    return advice == completion_advice::recreate ? IMPORT_STOPPED_INCOMPLETE_RECREATE_TEXT
                                                 : IMPORT_STOPPED_INCOMPLETE_TEXT;
}

// The emitted line is folded into one line, while `result.error` keeps the full text.
void finish_error(complete_import_result& result, const std::string& failure, const zelq::line_sink& sink) {
    const std::string text = "导入过程中发生错误: " + failure;
    zelq::emit_lines(sink, "✗ " + single_line_text(text));
    result.status = "error";
    result.error = text;
}

}  // namespace

complete_import_result import_complete_zelq(PGconn* conn, const std::string& export_file,
                                            const package_import_options& options, const zelq::line_sink& line_sink) {
    // Checked before anything is printed or created.
    require_module_ready();
    zelq::emit_lines(line_sink, "=== 开始完整ZELQ导入 ===");
    zelq::emit_lines(line_sink, "导入文件: " + export_file);
    std::error_code missing;
    // With the error_code overload, a path whose existence cannot be determined is treated as
    // missing.
    if (!fs::exists(export_file, missing))
        throw FileNotFoundError("导出文件不存在: " + export_file);

    complete_import_result result;
    bool connection_lost = false;
    {
        zelq::ScopedTempDir temp_directory = make_private_temp_dir();
        const fs::path temp = temp_directory.path();
        zelq::emit_lines(line_sink, "临时目录: " + temp.string());
        const TempDirectoryCleanup cleanup(temp_directory, line_sink);

        result.import_time = zelq::iso_form(zelq::local_now());
        result.source_file = export_file;
        result.temp_dir = temp.string();
        try {
            PackageImport steps(conn, options, line_sink, result, temp);
            const std::vector<std::string> problems = steps.run(export_file);
            // A cancellation that came after the last step still turns a run with no problems into
            // a stop.
            if (zelq::is_cancelled(options.cancel_group))
                throw zelq::CancelledError();  // stopped after its last step: still no whole import
            if (problems.empty()) {
                finish_success(result, line_sink);
            } else {
                finish_error(result, zelq::joined(problems, "; "), line_sink);
            }
        } catch (const ImportStopped& stopped) {
            finish_error(result, stopped.what(), line_sink);
            result.stop_notice = stopped.keyed() ? IMPORT_STOPPED_TEXT : stopped_incomplete_text(options.advice);
        } catch (const ConnectionLostError& error) {
            // Remembered so the closing line can report an incomplete database even if `PQstatus`
            // were to report the connection as OK.
            connection_lost = true;
            finish_error(result, zelq::is_cancelled(options.cancel_group) ? zelq::CANCELLED_TEXT : error.what(),
                         line_sink);
        } catch (const std::exception& error) {
            // A failure that the stop caused (a cancelled statement) is the stop.
            finish_error(result, zelq::is_cancelled(options.cancel_group) ? zelq::CANCELLED_TEXT : error.what(),
                         line_sink);
        }
    }
    // After the clean-up line: the last word is what state the database is in.
    if (zelq::is_cancelled(options.cancel_group)) {
        if (!result.stop_notice)
            result.stop_notice = IMPORT_STOPPED_TEXT;  // stopped before the key was touched
        zelq::emit_lines(line_sink, *result.stop_notice);
    } else if (result.status == "error" &&
               (connection_lost || (conn != nullptr && PQstatus(conn) != CONNECTION_OK))) {
        zelq::emit_lines(line_sink, incomplete_line(options.advice));
    }
    return result;
}

// Builds options from positional flags; `advice` keeps its default, import_again_or_recreate.
complete_import_result import_complete_zelq(PGconn* conn, const std::string& export_file, bool clear_config_tables,
                                            bool clear_tsdata, int batch_size, bool manage_indexes,
                                            int parallel_workers,
                                            const std::optional<zelq::connection_params>& worker_params,
                                            const zelq::line_sink& line_sink, zelq::CancelGroup* cancel_group) {
    package_import_options options;
    options.clear_config_tables = clear_config_tables;
    options.clear_tsdata = clear_tsdata;
    options.batch_size = batch_size;
    options.manage_indexes = manage_indexes;
    options.parallel_workers = parallel_workers;
    options.worker_params = worker_params;
    options.cancel_group = cancel_group;
    return import_complete_zelq(conn, export_file, options, line_sink);
}

}  // namespace zelq::bundleload
