/*
 * Tests the text report that print_validation_report emits one line at a time through a callback,
 * both from a validation_result and from its JSON record. quiet_validation runs
 * validate_export_package with a progress callback that does nothing, and report_lines collects
 * the emitted lines so a whole report can be compared line by line. Some tests edit the record
 * returned by to_json() to reach cases that a real check does not produce: unknown statuses,
 * grouped counts, and type or missing-key errors raised partway through printing.
 */
#include "package_builder.h"

#include "md5_digest.h"
#include "package_validation.h"
#include "validation_report.h"

#include <text_forms.h>

#include <gtest/gtest.h>

namespace zelq::bundleload {
namespace {

using test::build_zip;
using test::PackageParts;
using test::TempDir;
using test::write_file;
using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;
using Lines = std::vector<std::string>;

// Sixty equals signs frame the title and close the report.
const std::string kBanner(60, '=');

// Gathers the report in order, so a test can compare it whole or pick out lines by position.
Lines report_lines(const validation_result& result) {
    Lines lines;
    print_validation_report(result, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

Lines report_lines(const JsonObject& record) {
    Lines lines;
    print_validation_report(record, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

// The empty callback drops progress messages, so only the report lines reach the assertions.
validation_result quiet_validation(const std::string& path, bool detailed = false) {
    return validate_export_package(path, detailed, [](const std::string&) {});
}

// A path with no file behind it. The size prints as a bare 0 rather than 0.0, the hash prints as
// None, every section reports absence, and a single recommendation names the missing file.
// validation_time is taken from the result because it records the moment of the check.
TEST(ValidationReportTest, TheReportOfAMissingFile) {
    TempDir dir;
    const std::string path = dir.file("missing.zip");
    const validation_result result = quiet_validation(path);
    const Lines expected = {
        "",
        kBanner,
        "导出包验证报告",
        kBanner,
        "",
        "📁 基础信息:",
        "  文件路径: " + path,
        "  文件大小: 0 MB",
        "  文件哈希: None",
        "  验证时间: " + result.validation_time,
        "",
        "🔴 总体状态: ERROR",
        "",
        "📦 ZIP结构:",
        "  有效性: ✗",
        "  文件总数: 0",
        "",
        "📄 元数据:",
        "  存在: ✗",
        "  有效: ✗",
        "",
        "⚙\xEF\xB8\x8F  配置数据:",
        "  存在: ✗",
        "  有效: ✗",
        "  总记录数: 0",
        "",
        "📈 时间序列数据:",
        "  NPZ文件数: 0",
        "  总大小: 0 MB",
        "",
        "🔍 完整性检查:",
        "  元数据一致性: ✗",
        "  时间连续性: ✗",
        "  数据完整度: 100.0%",
        "",
        "💡 建议:",
        "  1. 导出文件不存在，请检查文件路径",
        "",
        kBanner,
    };
    EXPECT_EQ(report_lines(result), expected);
}

// Plain text under a .zip name. The MD5 hash and the 0.0 MB size show the file was read. The ZIP
// section carries the parse error, and this report ends with no recommendations block at all.
TEST(ValidationReportTest, TheReportOfAFileThatIsNoZip) {
    TempDir dir;
    const std::string path = dir.file("notes.zip");
    write_file(path, "just some text\n");
    const validation_result result = quiet_validation(path);
    const Lines expected = {
        "",
        kBanner,
        "导出包验证报告",
        kBanner,
        "",
        "📁 基础信息:",
        "  文件路径: " + path,
        "  文件大小: 0.0 MB",
        "  文件哈希: " + md5_of_file(path),
        "  验证时间: " + result.validation_time,
        "",
        "🔴 总体状态: ERROR",
        "",
        "📦 ZIP结构:",
        "  有效性: ✗",
        "  文件总数: 0",
        "  错误: 无效的ZIP文件: 文件不是ZIP格式或其目录区已损坏",
        "",
        "📄 元数据:",
        "  存在: ✗",
        "  有效: ✗",
        "",
        "⚙\xEF\xB8\x8F  配置数据:",
        "  存在: ✗",
        "  有效: ✗",
        "  总记录数: 0",
        "",
        "📈 时间序列数据:",
        "  NPZ文件数: 0",
        "  总大小: 0 MB",
        "",
        "🔍 完整性检查:",
        "  元数据一致性: ✗",
        "  时间连续性: ✗",
        "  数据完整度: 100.0%",
        "",
        kBanner,
    };
    EXPECT_EQ(report_lines(result), expected);
}

TEST(ValidationReportTest, TheReportOfADetailedCheckWithProblems) {
    TempDir dir;
    PackageParts parts;
    // Three sample chunks of four samples each.
    parts.chunks = test::sample_chunks(3, 4);
    // Removing the sources table and the units row_count makes the config invalid with two errors.
    // The errors list units first, while the table details keep the order units, metrics, sources,
    // tags.
    parts.config.find("tables")->as_object().erase("sources");
    parts.config.find("tables")->find("units")->as_object().erase("row_count");
    // An empty third chunk adds a file-is-empty error and leaves the time range to the first two
    // chunks.
    parts.chunks[2].second = test::Samples{};
    const std::string path = dir.file("problems.zip");
    write_file(path, build_zip(parts.members()));
    const validation_result result = quiet_validation(path, true);
    ASSERT_EQ(result.overall_status, "warning");

    const double first = parts.chunks[0].second.time_stamp.front();
    const double last = parts.chunks[1].second.time_stamp.back();
    // The expected ends are local-time ISO text cut to 19 characters, the same cut the report
    // makes. The duration is the span in hours rounded to two decimals.
    const std::string start = zelq::iso_form(zelq::local_from_unix_seconds(first)).substr(0, 19);
    const std::string end = zelq::iso_form(zelq::local_from_unix_seconds(last)).substr(0, 19);
    const Lines expected = {
        "",
        kBanner,
        "导出包验证报告",
        kBanner,
        "",
        "📁 基础信息:",
        "  文件路径: " + path,
        "  文件大小: 0.0 MB",
        "  文件哈希: " + md5_of_file(path),
        "  验证时间: " + result.validation_time,
        "",
        "🟠 总体状态: WARNING",
        "",
        "📦 ZIP结构:",
        "  有效性: ✓",
        "  文件总数: 5",
        "",
        "📄 元数据:",
        "  存在: ✓",
        "  有效: ✓",
        "",
        "⚙\xEF\xB8\x8F  配置数据:",
        "  存在: ✓",
        "  有效: ✗",
        "  总记录数: 6",
        "  错误: units表数据结构异常; 缺少sources表",
        "  配置表详情:",
        "    units: ✗ 表数据结构异常",
        "    metrics: 2 条记录",
        "    sources: ✗ 不存在",
        "    tags: 4 条记录",
        "",
        "📈 时间序列数据:",
        "  NPZ文件数: 3",
        "  总大小: 0.0 MB",
        "  时间范围: " + start + " ~ " + end,
        "  持续时间: " + zelq::floating_form(zelq::round_to_2((last - first) / 3600.0)) + " 小时",
        "  错误: tsdata/" + parts.chunks[2].first + ": 文件为空",
        "",
        "🔍 完整性检查:",
        "  元数据一致性: ✗",
        "  时间连续性: ✗",
        "  数据完整度: 100.0%",
        "",
        "💡 建议:",
        "  1. 导出包存在多个问题，建议检查后再导入",
        "",
        kBanner,
    };
    EXPECT_EQ(report_lines(result), expected);
}

// The status line stays at index 11, after a blank line, whatever the status is. Each known status
// gets its own colour mark, any other text gets the white one, and every status is upper-cased.
TEST(ValidationReportTest, StatusSymbolsAndUpperCase) {
    TempDir dir;
    const std::string path = dir.file("p.zip");
    write_file(path, build_zip(PackageParts().members()));
    JsonObject record = quiet_validation(path).to_json();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"excellent", "🟢 总体状态: EXCELLENT"},
        {"good", "🟡 总体状态: GOOD"},
        {"warning", "🟠 总体状态: WARNING"},
        {"error", "🔴 总体状态: ERROR"},
        {"unknown", "⚪ 总体状态: UNKNOWN"},
        {"odd", "⚪ 总体状态: ODD"},
    };
    for (const auto& [status, line] : cases) {
        record.set("overall_status", status);
        const Lines lines = report_lines(record);
        EXPECT_EQ(lines.at(11), line);
        EXPECT_EQ(lines.at(10), "");
    }
}

// Works on a clean package's record, so every change seen in the report comes from the edits
// below.
TEST(ValidationReportTest, GroupedCountsErrorListsAndMissingKeys) {
    TempDir dir;
    const std::string path = dir.file("p.zip");
    write_file(path, build_zip(PackageParts().members()));
    JsonObject record = quiet_validation(path).to_json();
    JsonObject& config = record.find("config_data")->as_object();
    config.set("total_records", 12005);
    config.find("tables")->find("units")->as_object().set("record_count", 7);
    config.find("tables")->find("tags")->as_object().set("record_count", 1234.5);
    record.find("metadata")->as_object().set("errors", JsonArray{"a", "b", "c"});
    record.set("recommendations", JsonArray{});

    Lines lines = report_lines(record);
    // Counts are grouped by thousands, and a fractional count keeps its fraction after the
    // grouping.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  总记录数: 12,005"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    units: 7 条记录"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    tags: 1,234.5 条记录"), lines.end());
    // An error list is joined with semicolons on a single line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  错误: a; b; c"), lines.end());
    // An empty recommendations array drops the whole block. The integrity line is then third from
    // the end, before the blank line and the closing banner.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "💡 建议:"), lines.end());
    EXPECT_EQ(lines[lines.size() - 3], "  数据完整度: 100.0%");

    // Printing is incremental. A non-numeric total_records throws TypeError only after the lines
    // before it have gone out, the last of them being the config validity flag.
    config.set("total_records", "many");
    lines.clear();
    EXPECT_THROW(print_validation_report(record, [&lines](const std::string& l) { lines.push_back(l); }), TypeError);
    EXPECT_EQ(lines.back(), "  有效: ✓");

    // A missing section throws MissingKeyError naming the key, after the header and status lines
    // have already been emitted.
    record.erase("zip_structure");
    lines.clear();
    try {
        print_validation_report(record, [&lines](const std::string& l) { lines.push_back(l); });
        FAIL() << "no error";
    } catch (const MissingKeyError& error) {
        EXPECT_EQ(std::string(error.what()), "验证结果缺少字段: zip_structure");
    }
    EXPECT_EQ(lines.back(), "🟢 总体状态: EXCELLENT");
}

// Both ends are cut to 19 characters, dropping the fractional seconds and the UTC offset. A
// whole-number duration still prints with one decimal.
TEST(ValidationReportTest, TimeRangeValuesAreCutTo19Characters) {
    TempDir dir;
    const std::string path = dir.file("p.zip");
    write_file(path, build_zip(PackageParts().members()));
    JsonObject record = quiet_validation(path).to_json();
    record.find("tsdata_files")
        ->as_object()
        .set("time_range", JsonObject{{"start", "2025-07-24T08:00:00.250000+08:00"},
                                      {"end", "2025-07-24T09:00:00+00:00"},
                                      {"duration_hours", 1.0}});
    const Lines lines = report_lines(record);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  时间范围: 2025-07-24T08:00:00 ~ 2025-07-24T09:00:00"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  持续时间: 1.0 小时"), lines.end());
}

}  // namespace
}  // namespace zelq::bundleload
