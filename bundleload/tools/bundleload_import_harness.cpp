// Developer harness of bundleload: validates one fixed package and, when it is rated well,
// imports it into one fixed test database. Never run by the application or the tests.
//
// The password of the target database comes from the environment variable
// ZELQ_IMPORT_HARNESS_PASSWORD (when it is unset, libpq's own PGPASSWORD or password file
// apply); nothing secret is written in this file.

#include "pq_connect.h"
#include "config_import.h"
#include "module_load.h"
#include "package_import.h"
#include "package_validation.h"
#include "pq_handles.h"
#include "text_forms.h"
#include "validation_report.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Relative, so it resolves against the working directory the harness starts in.
const std::string EXPORT_FILE = "optimized_exports/zelq_complete_export_20250803_215725.zip";
const char* const PASSWORD_VARIABLE = "ZELQ_IMPORT_HARNESS_PASSWORD";
const std::string BANNER(50, '=');

// Fixed connection target; only the password can come from outside, by the environment variable
// read in read_target_db_config.
struct target_db_config {
    std::string host = "localhost";
    int port = 5432;
    std::string user = "postgres";
    std::optional<std::string> password;
    std::string dbname = "zelq_import_test10";
};

// Constant choices for this run: keep existing rows, rows per batch, and let the package decide
// the import type.
struct import_options {
    bool clear_config_tables = false;
    bool clear_tsdata = false;
    int batch_size = 50000;
    std::string import_type = "auto";
};

target_db_config read_target_db_config() {
    target_db_config config;
    if (const char* password = std::getenv(PASSWORD_VARIABLE))
        config.password = password;
    return config;
}

void print(const std::string& text) {
    zelq::emit_lines({}, text);
}

zelq::PgConnPtr connect(const target_db_config& config) {
    zelq::connection_params params;
    params.host = config.host;
    params.port = config.port;
    params.user = config.user;
    // An unset variable becomes an empty string in the connection parameters.
    params.password = config.password.value_or("");
    params.database = config.dbname;
    return zelq::open_connection(params);
}

// Gives the count only when the section is a non-empty object and the key holds a nonzero integer.
// A total_rows of 0 returns nullopt, so report prints no line for it.
std::optional<long long> nonzero(const zelq::JsonObject& record, const char* section, const char* key) {
    const zelq::JsonValue* part = record.find(section);
    if (part == nullptr || !part->is_object() || part->as_object().empty())
        return std::nullopt;
    const zelq::JsonValue* value = part->find(key);
    if (value == nullptr || value->kind() != zelq::JsonValue::Kind::integer || value->as_int64() == 0) {
        return std::nullopt;
    }
    return value->as_int64();
}

// Success needs status to be the string "success"; otherwise the error string is printed, or a
// fixed text when it is absent or not a string.
void report(const zelq::JsonObject& record) {
    const zelq::JsonValue* status = record.find("status");
    if (status != nullptr && status->is_string() && status->as_string() == "success") {
        print("🎉 导入成功！");
        if (const auto total = nonzero(record, "config_import", "total_records")) {
            print("📊 配置表: " + zelq::group_thousands(*total) + " 条记录");
        }
        if (const auto total = nonzero(record, "tsdata_import", "total_rows")) {
            print("📈 时间序列: " + zelq::group_thousands(*total) + " 行数据");
        }
        return;
    }
    const zelq::JsonValue* error = record.find("error");
    print("❌ 导入失败: " + (error != nullptr && error->is_string() ? error->as_string() : std::string("未知错误")));
}

// Prints and returns early when the file is missing or the connection fails; import errors are
// caught here, so they never reach main's exit code.
void run_main() {
    const import_options options;
    const target_db_config config = read_target_db_config();
    print("ZELQ完整导入工具");
    print(BANNER);
    if (!std::filesystem::exists(EXPORT_FILE)) {
        print("✗ 导入文件不存在: " + EXPORT_FILE);
        return;
    }
    // "auto" lets detect_import_type read the package; only "complete" and "config_only" are
    // handled below.
    const std::string import_type =
        options.import_type == "auto" ? zelq::bundleload::detect_import_type(EXPORT_FILE) : options.import_type;
    print("导入文件: " + EXPORT_FILE);
    print("导入类型: " + import_type);

    zelq::PgConnPtr conn;
    try {
        conn = connect(config);
        print("✓ 数据库连接成功");
    } catch (const std::exception& error) {
        print(std::string("✗ 连接失败: ") + error.what());
        return;
    }
    try {
        // Stays empty for an unsupported type, so no banner or summary follows.
        std::optional<zelq::JsonObject> record;
        if (import_type == "complete") {
            record = zelq::bundleload::import_complete_zelq(conn.get(), EXPORT_FILE, options.clear_config_tables,
                                                            options.clear_tsdata, options.batch_size)
                         .to_json();
        } else if (import_type == "config_only") {
            record =
                zelq::bundleload::import_config_only(conn.get(), EXPORT_FILE, options.clear_config_tables).to_json();
        } else {
            print("✗ 不支持的导入类型: " + import_type);
        }
        if (record) {
            print("\n" + BANNER);
            report(*record);
        }
    } catch (const std::exception& error) {
        print(std::string("✗ 导入过程中发生错误: ") + error.what());
    }
    // Closes the connection before the line that says it is closed.
    conn.reset();
    print("✓ 数据库连接已关闭");
}

}  // namespace

// Exits 1 only when module setup or validation throws; a failed validation rating or a failed
// import still returns 0.
int main() {
    try {
        // Has to succeed before the package is validated or imported.
        zelq::bundleload::initialize_module();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    try {
        const zelq::bundleload::validation_result result = zelq::bundleload::validate_export_package(EXPORT_FILE);
        // Only the ratings "excellent" and "good" go on to import; any other rating prints a fixed
        // failure line.
        if (result.overall_status == "excellent" || result.overall_status == "good") {
            print("✓ 导出包验证成功: " + EXPORT_FILE);
            print("result = " + zelq::write_json_line(result.to_json()));
            zelq::bundleload::print_validation_report(result);
            run_main();
        } else {
            print("✗ 导出包验证失败: 未知错误");
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
