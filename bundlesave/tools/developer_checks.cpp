/*
 * Connects to a developer's server with fixed login values, runs one export or the platform check,
 * and prints the outcome line by line. Both export checks follow the same order: connect, run the
 * export inside a try block so an exception is printed instead of escaping, print a summary, then
 * disconnect. A failed connect happens before the try block and so propagates to the caller. The
 * platform check instead catches exceptions itself and reports its outcome as a bool.
 */
#include "pq_connect.h"
#include "developer_checks.h"

#include "bundlesave_module.h"
#include "config_export.h"
#include "export_pipeline.h"
#include "line_sink.h"
#include "pq_handles.h"
#include "safe_filename.h"
#include "text_forms.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zelq::bundlesave::devcheck {

namespace {

namespace fs = std::filesystem;

const char* const kPasswordVariable = "ZELQ_HARNESS_PASSWORD";

// The fixed server is the local machine's standard port; a developer whose server listens
// elsewhere sets these.
std::string setting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // An unset variable and an empty one both fall back, so a variable exported as empty does not
    // blank the host or port.
    return value != nullptr && *value != '\0' ? value : fallback;
}

void print(const std::string& text) {
    zelq::emit_lines({}, text);
}

std::string grouped(std::int64_t value) {
    return zelq::group_thousands(static_cast<long long>(value));
}

zelq::PgConnPtr connect_harness() {
    const char* password = std::getenv(kPasswordVariable);
    zelq::connection_params params;
    params.host = setting("ZELQ_HARNESS_HOST", "localhost");
    // std::atoi reads the leading digits of the setting and gives 0 for text without any.
    params.port = std::atoi(setting("ZELQ_HARNESS_PORT", "5432").c_str());
    params.user = "postgres";
    params.password = password != nullptr ? password : "";
    params.database = "zelq_default";
    return zelq::open_connection(params);
}

void disconnect(zelq::PgConnPtr& conn) {
    // Resetting the owning pointer closes the connection before the message is printed.
    conn.reset();
    print("✓ 数据库连接已断开");
}

void print_export_summary(const export_result& result) {
    // Only the exact status "success" takes this branch; any other status prints the failure lines
    // with the message, or a fixed fallback text when none is set.
    if (result.status == "success") {
        print("\n=== 优化导出成功 ===");
        print("导出文件: " + result.final_zip_path);
        print("文件大小: " + zelq::two_decimals_form(result.total_size_mb) + " MB");
        // config_export is optional; its block is left out when the result carries no
        // configuration part.
        if (result.config_export) {
            const config_export_result& config = *result.config_export;
            print("\n配置表导出:");
            print("  总表数: " + std::to_string(config.total_tables));
            print("  总记录数: " + grouped(config.total_records));
            for (const auto& [table, count] : config.tables) {
                print("    " + table + ": " + grouped(count) + " 条");
            }
        }
        const tsdata_export_info& tsdata = result.tsdata_export;
        print("\n时间序列数据导出:");
        print("  总chunks: " + std::to_string(tsdata.total_chunks));
        print("  导出chunks: " + std::to_string(tsdata.exported_chunks.size()));
        print("  总行数: " + grouped(tsdata.total_rows));
        print("  导出文件数: " + std::to_string(tsdata.exported_files.size()));
        return;
    }
    print("\n=== 导出失败 ===");
    print("错误信息: " + result.message.value_or("未知错误"));
}

}  // namespace

void test_export_complete_zelq_optimized() {
    print("=== 开始测试优化的完整ZELQ导出 ===");
    zelq::PgConnPtr conn = connect_harness();
    print("✓ 数据库连接成功");
    try {
        // The fixed range and the relative folder name mean the output lands under the current
        // working directory.
        const export_result result =
            export_zelq_optimized(conn.get(), zelq::parse_iso_form("2025-07-25 08:00:00"),
                                  zelq::parse_iso_form("2025-08-01 08:00:00"), "optimized_exports");
        print_export_summary(result);
    } catch (const std::exception& error) {
        print(std::string("测试过程中发生错误: ") + error.what());
    }
    // Runs after the try block whether the export returned or threw.
    disconnect(conn);
}

void test_export_config() {
    print("=== 开始测试ZELQ配置表导出 ===");
    zelq::PgConnPtr conn = connect_harness();
    print("✓ 数据库连接成功");
    try {
        const config_export_result result = export_zelq_config(conn.get(), "config_exports222");
        // A result that reports failure is printed with its message rather than thrown.
        if (result.succeeded()) {
            print("\n=== 导出成功 ===");
            print("输出文件: " + result.output_file);
            print("总表数: " + std::to_string(result.total_tables));
            print("成功导出: " + std::to_string(result.successful_exports) + " 个表");
            print("总记录数: " + grouped(result.total_records));
            print("文件大小: " + zelq::floating_form(result.file_size_kb) + " KB");
            print("\n各表记录数:");
            for (const auto& [table, count] : result.tables)
                print("  " + table + ": " + grouped(count) + " 条");
        } else {
            print("\n=== 导出失败 ===");
            print("错误信息: " + result.message);
        }
    } catch (const std::exception& error) {
        print(std::string("测试过程中发生错误: ") + error.what());
    }
    disconnect(conn);
}

bool test_platform_compatibility() {
    const platform_info info = get_platform_info();
    print("=== 平台兼容性测试 ===");
    print("操作系统: " + info.system);
    print("C 运行库版本: " + info.runtime_version);
    print("架构: " + info.architecture);
    try {
        std::string pattern = (fs::temp_directory_path() / "zelq_test_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which works on the string's buffer
        // because data() is writable since C++17; a null return leaves the reason in errno.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::strerror(errno));
        const fs::path directory(pattern);
        print("✓ 临时目录创建成功: " + directory.string());

        {
            std::ofstream file(directory / "test.txt");
            file << "test";
            // Closing before testing the stream makes a failed flush show up as a failed write.
            file.close();
            if (!file)
                throw std::runtime_error("无法写入 test.txt");
        }
        print("✓ 文件创建成功");

        // Prints the mapping for separator and reserved characters without comparing it to
        // expected names.
        for (const char* name : {"chunk.name", "chunk/name", "chunk\\name", "chunk:name", "chunk*name"}) {
            print(std::string("✓ 文件名转换: '") + name + "' -> '" + create_safe_filename(name) + "'");
        }

        const std::string written = "Hello, World!";
        // A binary in/out string stream: bytes written are read back from position 0 and compared
        // with what went in.
        std::stringstream buffer(std::ios::in | std::ios::out | std::ios::binary);
        buffer.write(written.data(), static_cast<std::streamsize>(written.size()));
        buffer.seekg(0);
        const std::string read_back((std::istreambuf_iterator<char>(buffer)), std::istreambuf_iterator<char>());
        if (read_back != written) {
            print("✗ 内存缓冲区操作异常");
            return false;
        }
        print("✓ 内存缓冲区操作正常");

        // remove_all throws filesystem_error on failure, which the catch below reports.
        fs::remove_all(directory);
        print("✓ 临时目录清理成功");
        return true;
    } catch (const std::exception& error) {
        print(std::string("✗ 平台兼容性测试失败: ") + error.what());
        return false;
    }
}

}  // namespace zelq::bundlesave::devcheck
