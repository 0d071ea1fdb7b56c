/*
 * Exercises validate_export_package end to end. Each test builds a ZIP from RawMember entries,
 * usually the default PackageParts that is then damaged, renamed or reordered, and writes it into
 * a TempDir. It then runs the validator and checks both the returned validation_result and the
 * exact log lines sent to the callback. The helpers keep that loop short: write_package serialises
 * members, validate captures lines, without drops members by name prefix and has_line searches the
 * log. The default package holds four members in the order config JSON, two tsdata NPZ chunks,
 * export_metadata.json, and many tests index members by that order. Cases cover the full
 * seven-step log, the detailed NPZ check, cancellation, missing parts, archive damage, escaped
 * texts and a package made by the real exporter from a scratch database.
 */
#include "package_builder.h"

#include "md5_digest.h"
#include "package_validation.h"
#include "pq_connect.h"
#include "text_helpers.h"
#include "validation_report.h"

#include <bundlesave_module.h>
#include <export_pipeline.h>
#include <test_server.h>
#include <text_forms.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace zelq::bundleload {
namespace {

using test::build_zip;
using test::PackageParts;
using test::RawMember;
using test::TempDir;
using test::write_file;
using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;
using Lines = std::vector<std::string>;

// Pairs the result with every line the validator emitted, in emission order, so one run can be
// checked both ways.
struct Validation {
    validation_result result;
    Lines lines;
};

// The callback captures run by reference, so lines land in the same object that is returned.
// detailed defaults to false, which leaves NPZ members unopened, and the first test checks that
// their valid field stays empty.
Validation validate(const std::string& path, bool detailed = false) {
    Validation run;
    run.result =
        validate_export_package(path, detailed, [&run](const std::string& line) { run.lines.push_back(line); });
    return run;
}

// Builds the archive bytes and writes them under dir. Tests that validate several packages in one
// TempDir pass distinct names; reusing a name overwrites the earlier file, which the loops rely
// on.
std::string write_package(const TempDir& dir, const std::vector<RawMember>& members,
                          const std::string& name = "package.zip") {
    const std::string path = dir.file(name);
    write_file(path, build_zip(members));
    return path;
}

// Takes members by value so the caller's list is untouched. rfind(prefix, 0) == 0 is a prefix
// test, so "tsdata/" removes every NPZ member and "config/" every configuration member.
std::vector<RawMember> without(std::vector<RawMember> members, const std::string& prefix) {
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const RawMember& m) { return m.name.rfind(prefix, 0) == 0; }),
                  members.end());
    return members;
}

// Exact whole-line match; tests that care only about a prefix use rfind(..., 0) instead.
bool has_line(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Formats a Unix time in the local display form, the one the detailed check prints in its
// time-range line.
std::string local_display(double unix_seconds) {
    return zelq::display_form(zelq::local_from_unix_seconds(unix_seconds));
}

// Pins the full log of a non-detailed run over the default package. The counts follow from the
// parts: 4 members, and 3 + 2 + 2 + 4 = 11 configuration records across units, metrics, sources
// and tags. There are 2 NPZ files, and sizes print as 0.0 MB because the package is tiny.
TEST(PackageValidationTest, ACompletePackageIsExcellentWithEveryLine) {
    TempDir dir;
    const PackageParts parts;
    const std::string path = write_package(dir, parts.members());
    const Validation run = validate(path);
    const validation_result& r = run.result;

    const Lines expected = {
        "=== 开始验证导出包 ===",
        "文件路径: " + path,
        "详细检查: 否",
        "",
        "--- 步骤1: 基础文件检查 ---",
        "  计算文件哈希值...",
        "✓ 文件基础信息:",
        "  大小: 0.0 MB",
        "  MD5: " + md5_of_file(path),
        "",
        "--- 步骤2: ZIP文件结构检查 ---",
        "✓ ZIP文件结构完整",
        "✓ ZIP结构分析:",
        "  总文件数: 4",
        "  顶级目录: ['config', 'tsdata', '_files']",
        "",
        "--- 步骤3: 元数据验证 ---",
        "✓ 元数据结构完整",
        "  导出时间: 2025-07-24T12:00:00.123456",
        "  时间范围: 2025-07-24T00:00:00+08:00 ~ 2025-07-25T00:00:00+08:00",
        "  配置表: 11 条记录",
        "  时间序列: 10 行数据",
        "",
        "--- 步骤4: 配置数据验证 ---",
        "  ✓ units: 3 条记录",
        "  ✓ metrics: 2 条记录",
        "  ✓ sources: 2 条记录",
        "  ✓ tags: 4 条记录",
        "✓ 配置数据验证通过，总计 11 条记录",
        "",
        "--- 步骤5: 时间序列数据验证 ---",
        "  找到 2 个NPZ文件",
        "  ✓ NPZ文件总大小: 0.00 MB",
        "",
        "--- 步骤6: 完整性检查 ---",
        "  ✓ 元数据与配置数据一致 (11 条记录)",
        "",
        "--- 步骤7: 生成验证报告 ---",
        "✓ 验证完成",
        "  总体状态: excellent",
        "  文件大小: 0.0 MB",
        "  配置记录: 11 条",
        "  NPZ文件: 2 个",
        "  错误数量: 0",
    };
    // Compared as a whole vector, so any added, dropped or reordered line fails.
    EXPECT_EQ(run.lines, expected);

    EXPECT_EQ(r.overall_status, "excellent");
    EXPECT_TRUE(r.importable());
    EXPECT_EQ(r.recommendations, Lines{"导出包完整无误，可以正常导入"});
    EXPECT_TRUE(r.file_exists);
    EXPECT_EQ(r.file_hash, md5_of_file(path));
    EXPECT_TRUE(r.zip_structure.is_valid_zip);
    EXPECT_FALSE(r.zip_structure.errors.has_value());
    EXPECT_EQ(r.zip_structure.total_files, 4);
    // The config member is first in the file list because it is first in members.
    EXPECT_EQ(r.zip_structure.file_list[0], test::kConfigMemberName);
    const JsonObject tree = r.zip_structure.directory_structure;
    // The directory tree keeps each folder's files under the key "_files", and top-level files
    // under the root's "_files". This is why a member folder literally named _files clashes, as a
    // later test shows.
    EXPECT_EQ(zelq::write_json_compact(tree),
              "{\"config\":{\"_files\":[\"zelq_config_export_20250724_120000.json\"]},"
              "\"tsdata\":{\"_files\":[\"hyper_1_1_chunk_20250724_080000.npz\","
              "\"hyper_1_2_chunk_20250724_090000.npz\"]},\"_files\":[\"export_metadata.json\"]}");
    EXPECT_TRUE(r.metadata.valid);
    EXPECT_TRUE(r.config_data.valid);
    EXPECT_EQ(r.config_data.total_records, JsonValue(11));
    ASSERT_EQ(r.config_data.tables.size(), 4u);
    EXPECT_EQ(r.config_data.tables[0].first, "units");
    EXPECT_EQ(r.config_data.tables[0].second.record_count, JsonValue(3));
    EXPECT_EQ(r.tsdata_files.count, 2);
    ASSERT_EQ(r.tsdata_files.files.size(), 2u);
    EXPECT_EQ(r.tsdata_files.files[0].filename, "hyper_1_1_chunk_20250724_080000.npz");
    // Without the detailed check NPZ members are only listed: valid, row counts and the time range
    // stay unset, and time continuity stays false.
    EXPECT_FALSE(r.tsdata_files.files[0].valid.has_value());
    EXPECT_FALSE(r.tsdata_files.time_range.has_value());
    EXPECT_TRUE(r.integrity_checks.metadata_config_consistency);
    EXPECT_FALSE(r.integrity_checks.time_continuity);
    EXPECT_EQ(r.to_json().find("overall_status")->as_string(), "excellent");
}

// Five chunks of four rows each, with the detailed check on. Only files 0 to 2 are opened, each
// reporting 4 rows and 3 tags, while files 3 and 4 keep empty fields.
TEST(PackageValidationTest, DetailedCheckExaminesTheFirstThreeMembersAndTheirOrder) {
    TempDir dir;
    PackageParts parts;
    parts.chunks = test::sample_chunks(5, 4);
    const Validation run = validate(write_package(dir, parts.members()), true);
    const validation_result& r = run.result;

    EXPECT_EQ(r.overall_status, "excellent");
    ASSERT_EQ(r.tsdata_files.files.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        const npz_file_entry& entry = r.tsdata_files.files[i];
        EXPECT_EQ(entry.valid, true);
        EXPECT_EQ(entry.row_count, 4);
        EXPECT_EQ(entry.unique_tags, 3);
        EXPECT_TRUE(has_line(run.lines, "    ✓ " + entry.filename + ": 4 行, 3 个标签"));
    }
    EXPECT_FALSE(r.tsdata_files.files[3].valid.has_value());
    EXPECT_FALSE(r.tsdata_files.files[4].row_count.has_value());

    // The reported range runs from the first stamp of chunk 0 to the last stamp of chunk 2, the
    // last opened member, not chunk 4.
    const double first = parts.chunks[0].second.time_stamp.front();
    const double last = parts.chunks[2].second.time_stamp.back();
    ASSERT_TRUE(r.tsdata_files.time_range.has_value());
    EXPECT_EQ(r.tsdata_files.time_range->start, zelq::iso_form(zelq::local_from_unix_seconds(first)));
    EXPECT_EQ(r.tsdata_files.time_range->end, zelq::iso_form(zelq::local_from_unix_seconds(last)));
    // The duration is (last - first) / 3600 rounded to two decimals, so the test rounds the same
    // way to compare exactly.
    EXPECT_DOUBLE_EQ(r.tsdata_files.time_range->duration_hours, zelq::round_to_2((last - first) / 3600.0));
    EXPECT_TRUE(has_line(run.lines, "  ✓ 时间范围: " + local_display(first) + " ~ " + local_display(last)));
    EXPECT_TRUE(r.integrity_checks.time_continuity);
    EXPECT_TRUE(has_line(run.lines, "  ✓ 时间连续性检查通过"));
}

// A validation whose run is stopped ends at the next block it reads: the file digest, the
// members of the detailed check.
TEST(PackageValidationTest, AStoppedValidationEndsAtItsNextBlock) {
    TempDir dir;
    PackageParts parts;
    parts.chunks = test::sample_chunks(5, 4);
    const std::string path = write_package(dir, parts.members());
    // Each case names the line after which the callback cancels the group, and a line prefix that
    // must then never appear. Stopping after the hashing line proves the digest block is never
    // printed. Stopping after the NPZ count proves no per-member line of the detailed check
    // follows.
    const struct {
        const char* stop_after;
        const char* never_seen;  // the beginning of a line
    } cases[] = {
        {"  计算文件哈希值...", "✓ 文件基础信息:"},
        {"--- 步骤2: ZIP文件结构检查 ---", "✓ ZIP文件结构完整"},  // the integrity check's blocks
        {"  找到 5 个NPZ文件", "    ✓ hyper_1_1_chunk_"},
    };
    // Each case gets its own CancelGroup and line list, and passes the group as the fourth
    // argument. Cancellation must surface as CancelledError rather than as a returned result.
    for (const auto& c : cases) {
        zelq::CancelGroup group;
        Lines lines;
        EXPECT_THROW(validate_export_package(path, true,
                                             [&](const std::string& line) {
                                                 lines.push_back(line);
                                                 if (line == c.stop_after)
                                                     group.cancel();
                                             },
                                             &group),
                     zelq::CancelledError)
            << c.stop_after;
        // The stop line itself is logged, because cancel is called only after the line is pushed.
        EXPECT_TRUE(has_line(lines, c.stop_after));
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.rfind(c.never_seen, 0) == 0; }))
            << c.stop_after;
        EXPECT_FALSE(has_line(lines, "\n--- 步骤7: 生成验证报告 ---")) << c.stop_after;
        // No step begins after the stop.
        const auto stop = std::find(lines.begin(), lines.end(), c.stop_after);
        EXPECT_TRUE(std::none_of(stop == lines.end() ? stop : std::next(stop), lines.end(),
                                 [](const std::string& line) { return line.rfind("--- 步骤", 0) == 0; }))
            << c.stop_after;
    }
}

// Swapping the sample sets of two chunks puts the later samples in the first member, which gives
// the warning line. A single member gives false with no warning, and a non-detailed run never sets
// continuity at all.
TEST(PackageValidationTest, TimeContinuityIsOnlyClaimedWhenTheMembersAreInOrder) {
    TempDir dir;
    PackageParts overlapping;
    overlapping.chunks = test::sample_chunks(2, 4);
    std::swap(overlapping.chunks[0].second, overlapping.chunks[1].second);  // later samples first
    Validation run = validate(write_package(dir, overlapping.members(), "swapped.zip"), true);
    EXPECT_FALSE(run.result.integrity_checks.time_continuity);
    EXPECT_TRUE(has_line(run.lines, "  ⚠ 时间连续性检查未通过"));
    EXPECT_FALSE(has_line(run.lines, "  ✓ 时间连续性检查通过"));

    PackageParts single;
    single.chunks = test::sample_chunks(1, 4);
    run = validate(write_package(dir, single.members(), "single.zip"), true);
    EXPECT_FALSE(run.result.integrity_checks.time_continuity);
    EXPECT_FALSE(has_line(run.lines, "  ⚠ 时间连续性检查未通过"));

    run = validate(write_package(dir, PackageParts().members(), "plain.zip"), false);
    EXPECT_FALSE(run.result.integrity_checks.time_continuity);
}

// Three chunks: the second is emptied and the third is replaced by plain text. Members are config
// first, then the NPZ chunks, so members[3] is the third NPZ.
TEST(PackageValidationTest, DetailedCheckRecordsEmptyAndBrokenMembers) {
    TempDir dir;
    PackageParts parts;
    parts.chunks = test::sample_chunks(3, 4);
    parts.chunks[1].second = test::Samples{};
    std::vector<RawMember> members = parts.members();
    members[3].content = "not an npz";  // the third NPZ member
    const Validation run = validate(write_package(dir, members), true);
    const validation_result& r = run.result;

    // The empty member gets a warning mark and the unreadable one a failure mark. Both land in
    // tsdata_files.errors prefixed with "tsdata/", and the status drops from excellent to good,
    // not to error.
    const npz_file_entry& empty = r.tsdata_files.files[1];
    EXPECT_EQ(empty.valid, false);
    EXPECT_EQ(empty.error, "文件为空");
    EXPECT_TRUE(has_line(run.lines, "    ⚠ " + empty.filename + ": 文件为空"));
    const npz_file_entry& broken = r.tsdata_files.files[2];
    EXPECT_EQ(broken.valid, false);
    EXPECT_EQ(broken.error, "加载NPZ失败: 文件不是ZIP格式或其目录区已损坏");
    EXPECT_TRUE(has_line(run.lines, "    ✗ " + broken.filename + ": 文件不是ZIP格式或其目录区已损坏"));
    EXPECT_EQ(r.tsdata_files.errors, (Lines{"tsdata/" + empty.filename + ": 文件为空",
                                            "tsdata/" + broken.filename + ": 文件不是ZIP格式或其目录区已损坏"}));
    EXPECT_EQ(r.overall_status, "good");
    EXPECT_FALSE(r.integrity_checks.time_continuity);
}

// Removing every member under tsdata/ leaves the package importable at good. The missing-data note
// is appended after the general recommendation.
TEST(PackageValidationTest, APackageWithoutNpzMembersStaysImportable) {
    TempDir dir;
    const Validation run = validate(write_package(dir, without(PackageParts().members(), "tsdata/")));
    EXPECT_EQ(run.result.overall_status, "good");
    EXPECT_TRUE(run.result.importable());
    EXPECT_EQ(run.result.recommendations, (Lines{"导出包基本完整，存在少量问题但可以导入", "缺少时间序列数据文件"}));
    EXPECT_EQ(run.result.tsdata_files.errors, Lines{"未找到NPZ数据文件"});
    EXPECT_TRUE(has_line(run.lines, "⚠ 未找到NPZ数据文件"));
}

// Without metadata the status is error and the package cannot be imported, while the configuration
// still validates on its own.
TEST(PackageValidationTest, APackageWithoutMetadataIsAnError) {
    TempDir dir;
    const Validation run = validate(write_package(dir, without(PackageParts().members(), "export_metadata")));
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_FALSE(run.result.importable());
    EXPECT_EQ(run.result.recommendations, Lines{"缺少元数据文件，无法验证导出完整性"});
    EXPECT_EQ(run.result.metadata.errors, Lines{"未找到元数据文件"});
    EXPECT_TRUE(has_line(run.lines, "⚠ 未找到元数据文件"));
    EXPECT_TRUE(run.result.config_data.valid);
}

// Missing configuration also fails the consistency check between metadata and configuration.
TEST(PackageValidationTest, APackageWithoutConfigurationIsAnError) {
    TempDir dir;
    const Validation run = validate(write_package(dir, without(PackageParts().members(), "config/")));
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_EQ(run.result.recommendations, Lines{"缺少配置数据，无法导入配置表"});
    EXPECT_EQ(run.result.config_data.errors, Lines{"未找到配置数据文件"});
    EXPECT_TRUE(has_line(run.lines, "⚠ 未找到配置数据文件"));
    EXPECT_FALSE(run.result.integrity_checks.metadata_config_consistency);
}

// An empty archive is still a valid ZIP with zero members. The three missing-part errors give an
// error count of 3, and the recommendations come in metadata, configuration, time series order.
TEST(PackageValidationTest, AnEmptyZipIsAnError) {
    TempDir dir;
    const Validation run = validate(write_package(dir, {}));
    const validation_result& r = run.result;
    EXPECT_EQ(r.overall_status, "error");
    EXPECT_TRUE(r.zip_structure.is_valid_zip);
    EXPECT_EQ(r.zip_structure.total_files, 0);
    EXPECT_TRUE(has_line(run.lines, "  顶级目录: []"));
    EXPECT_EQ(r.metadata.errors, Lines{"未找到元数据文件"});
    EXPECT_EQ(r.config_data.errors, Lines{"未找到配置数据文件"});
    EXPECT_EQ(r.tsdata_files.errors, Lines{"未找到NPZ数据文件"});
    EXPECT_EQ(r.recommendations,
              (Lines{"缺少元数据文件，无法验证导出完整性", "缺少配置数据，无法导入配置表", "缺少时间序列数据文件"}));
    EXPECT_TRUE(has_line(run.lines, "  错误数量: 3"));
}

// A wrong CRC on the first NPZ member marks the ZIP invalid, yet the metadata, configuration and
// NPZ listing steps still run and succeed. The ZIP damage alone decides the error status and the
// single recommendation.
TEST(PackageValidationTest, ACrcDamagedMemberRatesErrorButTheStepsStillRun) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    members[1].crc = 0x12345678;
    const Validation run = validate(write_package(dir, members));
    const validation_result& r = run.result;
    EXPECT_FALSE(r.zip_structure.is_valid_zip);
    EXPECT_EQ(r.zip_structure.errors, Lines{"ZIP文件损坏: " + members[1].name + " (ZIP成员CRC-32校验失败)"});
    EXPECT_TRUE(has_line(run.lines, "✗ ZIP文件损坏: " + members[1].name + " (ZIP成员CRC-32校验失败)"));
    EXPECT_TRUE(r.metadata.valid);
    EXPECT_TRUE(r.config_data.valid);
    EXPECT_EQ(r.tsdata_files.count, 2);
    EXPECT_EQ(r.overall_status, "error");
    EXPECT_EQ(r.recommendations, Lines{"ZIP文件损坏，无法导入"});
}

// Text that is not an archive still gets hashed. The run then ends at step 2: the failure line is
// the last one logged and no recommendation is added.
TEST(PackageValidationTest, AFileThatIsNoZip) {
    TempDir dir;
    const std::string path = dir.file("notes.zip");
    write_file(path, "just some text\n");
    const Validation run = validate(path);
    const validation_result& r = run.result;
    EXPECT_TRUE(r.file_exists);
    EXPECT_EQ(r.file_hash, md5_of_file(path));
    EXPECT_EQ(r.zip_structure.errors, Lines{"无效的ZIP文件: 文件不是ZIP格式或其目录区已损坏"});
    EXPECT_EQ(run.lines.back(), "✗ 无效的ZIP文件: 文件不是ZIP格式或其目录区已损坏");
    EXPECT_EQ(r.overall_status, "error");
    EXPECT_TRUE(r.recommendations.empty());
}

// A missing path ends right after step 1, with file_size_mb 0 and no hash.
TEST(PackageValidationTest, AMissingPath) {
    TempDir dir;
    const std::string path = dir.file("missing.zip");
    const Validation run = validate(path);
    EXPECT_EQ(run.lines, (Lines{"=== 开始验证导出包 ===", "文件路径: " + path, "详细检查: 否", "",
                                "--- 步骤1: 基础文件检查 ---", "✗ 文件不存在: " + path}));
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_FALSE(run.result.file_exists);
    EXPECT_FALSE(run.result.file_hash.has_value());
    EXPECT_EQ(run.result.recommendations, Lines{"导出文件不存在，请检查文件路径"});
    EXPECT_EQ(run.result.file_size_mb, JsonValue(0));
}

// Passing a directory reaches the catch-all path. It yields one recommendation with the
// general-error prefix, which is also logged as the last line with a failure mark.
TEST(PackageValidationTest, AFolderEndsThroughTheGeneralFailurePath) {
    TempDir dir;
    const Validation run = validate(dir.path());
    EXPECT_EQ(run.result.overall_status, "error");
    ASSERT_EQ(run.result.recommendations.size(), 1u);
    EXPECT_EQ(run.result.recommendations[0].rfind("验证过程中发生错误: ", 0), 0u);
    EXPECT_EQ(run.lines.back(), "✗ " + run.result.recommendations[0]);
}

// A member whose name climbs out with ../ is inserted second. The ZIP step rejects it as an unsafe
// name, and that alone makes the package an error.
TEST(PackageValidationTest, AZipSlipNameMakesThePackageAnError) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    RawMember evil;
    evil.name = "../../../tmp/evil.npz";
    evil.content = test::standard_npz(test::sample_chunks(1, 2)[0].second);
    members.insert(members.begin() + 1, evil);
    const Validation run = validate(write_package(dir, members));
    EXPECT_FALSE(run.result.zip_structure.is_valid_zip);
    EXPECT_EQ(run.result.zip_structure.errors, Lines{"ZIP文件损坏: ../../../tmp/evil.npz (不安全的成员名称)"});
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_FALSE(run.result.importable());
}

// "错误数量" counts every error the validation lists, the damaged archive's included, and the
// report lists each of them under its section.
TEST(PackageValidationTest, TheErrorCountIsTheNumberOfErrorsListed) {
    // Each case damages a fresh default package and states how many errors must appear in total
    // across the ZIP, metadata, configuration and time-series sections.
    struct damage_case {
        const char* what;
        std::size_t expected;
        std::function<void(std::vector<RawMember>&)> damage;
    };
    const std::vector<damage_case> cases = {
        {"unsafe name", 1,
         [](std::vector<RawMember>& members) {
             RawMember evil = members[1];
             evil.name = "../../../tmp/evil.npz";
             members.insert(members.begin() + 1, evil);
         }},
        {"newline in a name", 1,
         [](std::vector<RawMember>& members) {
             RawMember odd = members[1];
             odd.name = "tsdata/odd\nname_20250724_000000.npz";
             members.insert(members.begin() + 1, odd);
         }},
        {"CRC", 2, [](std::vector<RawMember>& members) { members[1].crc = 0x12345678; }},
        {"bomb", 2,
         [](std::vector<RawMember>& members) {
             // 64 << 20 = 67108864 zero bytes at level 9 compress far beyond the 200:1 ratio the
             // next test expects to be refused.
             RawMember bomb = test::member("tsdata/bomb_20250724_000000.npz", std::string(64u << 20, '\0'));
             bomb.level = 9;
             members.insert(members.begin() + 1, bomb);
         }},
        {"no metadata", 1, [](std::vector<RawMember>& members) { members = without(members, "export_metadata"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<RawMember> members = PackageParts().members();
        c.damage(members);
        const Validation run = validate(write_package(dir, members), true);
        const validation_result& r = run.result;
        // ZIP errors are optional, so an absent list counts as empty.
        std::vector<std::string> listed = r.zip_structure.errors.value_or(Lines{});
        for (const Lines* part : {&r.metadata.errors, &r.config_data.errors, &r.tsdata_files.errors})
            listed.insert(listed.end(), part->begin(), part->end());
        EXPECT_EQ(r.overall_status, "error");
        EXPECT_EQ(listed.size(), c.expected) << zelq::joined(listed, " | ");
        EXPECT_TRUE(has_line(run.lines, "  错误数量: " + std::to_string(listed.size())));
        Lines report;
        // The printed report must contain the text of every listed error, so no section may drop
        // one.
        print_validation_report(r, [&report](const std::string& line) { report.push_back(line); });
        std::string report_text;
        for (const auto& line : report)
            report_text += line + "\n";
        for (const auto& error : listed)
            EXPECT_NE(report_text.find(error), std::string::npos) << error << "\n" << report_text;
    }
}

// The detailed check looks at every row's time stamp, not only the first and the last.
TEST(PackageValidationTest, DetailedCheckRefusesTimeStampsTsdataCannotHoldInAnyRow) {
    // Row 74 of the first chunk's 150 rows is replaced, and the message counts rows from one,
    // hence row 75. NaN and infinity count as invalid stamps. 1.0e13 and -3.0e11 seconds fall
    // outside the timestamptz range and are printed with one decimal.
    TempDir dir;
    const std::vector<std::pair<double, std::string>> cases = {
        {std::nan(""), "第 75 行时间戳无效: nan"},
        {std::numeric_limits<double>::infinity(), "第 75 行时间戳无效: inf"},
        {1.0e13, "第 75 行时间戳超出 timestamptz 范围: 10000000000000.0"},
        {-3.0e11, "第 75 行时间戳超出 timestamptz 范围: -300000000000.0"},
    };
    for (const auto& [bad, text] : cases) {
        SCOPED_TRACE(text);
        PackageParts parts;
        parts.chunks = test::sample_chunks(2, 150);
        parts.chunks[0].second.time_stamp[74] = bad;
        const Validation run = validate(write_package(dir, parts.members(), "bad_time.zip"), true);
        const auto& entry = run.result.tsdata_files.files.at(0);
        EXPECT_EQ(entry.valid, std::optional<bool>(false));
        EXPECT_EQ(entry.error, std::optional<std::string>("加载NPZ失败: " + text));
        ASSERT_EQ(run.result.tsdata_files.errors.size(), 1u);
        // The section error uses the member's full name with its folder, while the log line uses
        // the bare filename.
        EXPECT_EQ(run.result.tsdata_files.errors[0], parts.npz_members()[0].name + ": " + text);
        EXPECT_TRUE(has_line(run.lines, "    ✗ " + entry.filename + ": " + text));
        EXPECT_NE(run.result.overall_status, "excellent");
    }
}

// A member that declares far more than its compressed data plausibly holds is refused before
// it is inflated, by the integrity test and by the detailed check.
TEST(PackageValidationTest, AMemberWithAnImplausibleSizeIsRefusedBeforeItIsInflated) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    // The declared size is 64 << 20 = 67108864 bytes while the compressed data is tiny, so the
    // ratio exceeds 200:1. The member is refused in the ZIP step and again in the detailed check,
    // where it is files[0] because it is inserted ahead of the other NPZ members.
    RawMember bomb = test::member("tsdata/bomb_20250724_000000.npz", std::string(64u << 20, '\0'));
    bomb.level = 9;
    members.insert(members.begin() + 1, bomb);
    const Validation run = validate(write_package(dir, members), true);
    const std::string reason = "解压后大小异常: 声明 67108864 字节, 压缩数据 ";
    ASSERT_TRUE(run.result.zip_structure.errors.has_value());
    const std::vector<std::string>& errors = *run.result.zip_structure.errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ZIP文件损坏: tsdata/bomb_20250724_000000.npz (" + reason, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(" (超过 200:1))"), std::string::npos);
    const auto& entry = run.result.tsdata_files.files.at(0);
    EXPECT_EQ(entry.valid, std::optional<bool>(false));
    EXPECT_EQ(entry.error.value_or("").rfind(reason, 0), 0u);
    EXPECT_EQ(run.result.overall_status, "error");
}

// The report says why a member counts as damaged, not only that it does.
TEST(PackageValidationTest, TheReportNamesWhyAMemberWasRefused) {
    TempDir dir;
    // Host 3 in the upper byte of version_made_by is Unix, so the upper 16 bits of
    // external_attributes hold a Unix mode. 0120777 is a symbolic link with all permission bits
    // set; stored with method 0, its content is the link target.
    RawMember link;
    link.name = "tsdata/link.npz";
    link.content = "/etc/passwd";
    link.method = 0;
    link.version_made_by = (3u << 8) | 20u;
    link.external_attributes = 0120777u << 16;
    // General-purpose flag bit 0 marks the member as encrypted.
    RawMember locked = test::member("tsdata/locked.npz", "secret", 0);
    locked.flags = 1;
    const std::vector<std::pair<RawMember, std::string>> cases = {
        {link, "ZIP文件损坏: tsdata/link.npz (成员是符号链接)"},
        {locked, "ZIP文件损坏: tsdata/locked.npz (ZIP成员已加密)"},
    };
    for (const auto& [refused, text] : cases) {
        std::vector<RawMember> members = PackageParts().members();
        members.insert(members.begin() + 1, refused);
        const Validation run = validate(write_package(dir, members, "refused.zip"));
        EXPECT_EQ(run.result.zip_structure.errors, Lines{text});
        EXPECT_TRUE(has_line(run.lines, "✗ " + text));
        EXPECT_EQ(run.result.overall_status, "error");
    }
}

// 1 << 40 = 1099511627776 declared bytes exceeds the cap of 274877906944 bytes (2^38), and zip64
// lets a size that large be written. The member is rejected while the directory is read, so it is
// reported as an invalid ZIP rather than as a damaged member.
TEST(PackageValidationTest, AnOversizedDeclaredMemberIsRefused) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    members[1].declared_size = 1ull << 40;
    members[1].zip64 = true;
    const Validation run = validate(write_package(dir, members));
    EXPECT_EQ(run.result.overall_status, "error");
    ASSERT_TRUE(run.result.zip_structure.errors.has_value());
    EXPECT_EQ(run.result.zip_structure.errors->at(0), "无效的ZIP文件: ZIP成员声明大小超出上限: " + members[1].name +
                                                          " (1099511627776 字节 > 274877906944 字节)");
}

// Drops the sources table and the units row_count. Units is reported as malformed and sources as
// missing, in table order, yet the status stays good.
TEST(PackageValidationTest, MissingAndMalformedTables) {
    TempDir dir;
    PackageParts parts;
    parts.config.find("tables")->as_object().erase("sources");
    parts.config.find("tables")->find("units")->as_object().erase("row_count");
    Validation run = validate(write_package(dir, parts.members(), "missing.zip"));
    const config_data_info& config = run.result.config_data;
    EXPECT_FALSE(config.valid);
    EXPECT_EQ(config.errors, (Lines{"units表数据结构异常", "缺少sources表"}));
    EXPECT_TRUE(has_line(run.lines, "  ✗ units: 数据结构异常"));
    EXPECT_TRUE(has_line(run.lines, "  ⚠ 缺少sources表"));
    EXPECT_TRUE(has_line(run.lines, "⚠ 配置数据验证存在问题"));
    // The missing table keeps its slot: tables[2] is sources with exists false.
    EXPECT_EQ(config.tables[0].second.error, "表数据结构异常");
    EXPECT_FALSE(config.tables[2].second.exists);
    EXPECT_EQ(run.result.overall_status, "good");

    // A null table entry ends the step through its failure path.
    PackageParts null_entry;
    null_entry.config.find("tables")->as_object().set("sources", JsonValue());
    run = validate(write_package(dir, null_entry.members(), "null.zip"));
    ASSERT_EQ(run.result.config_data.errors.size(), 1u);
    EXPECT_EQ(run.result.config_data.errors[0].rfind("配置数据读取失败: ", 0), 0u);
    // Only units and metrics were recorded before the null sources entry aborted the step, and the
    // total reads 0.
    EXPECT_EQ(run.result.config_data.tables.size(), 2u);
    EXPECT_EQ(run.result.config_data.total_records, JsonValue(0));
    EXPECT_FALSE(run.result.config_data.valid);

    // Tables present and empty pass.
    PackageParts empty;
    // Every table gets an empty data array and row_count 0. A total of 0 still passes both the
    // configuration step and the consistency check.
    for (auto& [name, record] : empty.config.find("tables")->as_object()) {
        record.as_object().set("data", JsonArray{});
        record.as_object().set("row_count", 0);
    }
    run = validate(write_package(dir, empty.members(), "empty.zip"));
    EXPECT_TRUE(has_line(run.lines, "✓ 配置数据验证通过，总计 0 条记录"));
    EXPECT_TRUE(run.result.integrity_checks.metadata_config_consistency);
    EXPECT_EQ(run.result.overall_status, "excellent");
}

// A wrong total (99 against the actual 11) only adds a warning recommendation ahead of the usual
// one and keeps the status excellent.
TEST(PackageValidationTest, MetadataThatDisagreesOrLacksTheTotal) {
    TempDir dir;
    PackageParts disagreeing;
    JsonValue metadata = disagreeing.metadata_document();
    metadata.find("config_summary")->as_object().set("total_records", 99);
    disagreeing.metadata = metadata;
    Validation run = validate(write_package(dir, disagreeing.members(), "disagree.zip"));
    EXPECT_TRUE(has_line(run.lines, "  ✗ 元数据与配置数据不一致: 元数据显示 99，实际 11"));
    EXPECT_EQ(run.result.recommendations,
              (Lines{"元数据与配置数据记录数不一致，可能数据不完整", "导出包完整无误，可以正常导入"}));
    EXPECT_EQ(run.result.overall_status, "excellent");

    // Without the total, metadata logs 0 records and the run then ends through the general failure
    // path, naming the absent key.
    PackageParts lacking;
    metadata = lacking.metadata_document();
    metadata.find("config_summary")->as_object().erase("total_records");
    lacking.metadata = metadata;
    run = validate(write_package(dir, lacking.members(), "lacking.zip"));
    EXPECT_TRUE(has_line(run.lines, "  配置表: 0 条记录"));
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_EQ(run.result.recommendations.back(), "验证过程中发生错误: 元数据缺少 config_summary.total_records");

    PackageParts missing_keys;
    // Missing sections are listed by name in the metadata error and in the warning line.
    missing_keys.metadata = JsonObject{{"export_info", JsonObject{}}};
    run = validate(write_package(dir, missing_keys.members(), "keys.zip"));
    EXPECT_EQ(run.result.metadata.errors, Lines{"缺少必需字段: ['config_summary', 'tsdata_summary']"});
    EXPECT_TRUE(has_line(run.lines, "⚠ 元数据缺少字段: ['config_summary', 'tsdata_summary']"));
}

// Texts from the package are logged with newlines escaped to a literal backslash-n. A newline in
// export_time therefore cannot produce a separate line that looks like a checker message.
TEST(PackageValidationTest, PackageTextsCannotForgeLogLines) {
    TempDir dir;
    PackageParts parts;
    JsonValue metadata = parts.metadata_document();
    metadata.find("export_info")->as_object().set("export_time", "2025-07-24\n✓ 导出包完整无误");
    parts.metadata = metadata;
    const Validation run = validate(write_package(dir, parts.members()));
    EXPECT_TRUE(has_line(run.lines, "  导出时间: 2025-07-24\\n✓ 导出包完整无误"));
    EXPECT_FALSE(has_line(run.lines, "✓ 导出包完整无误"));

    std::vector<RawMember> members = PackageParts().members();
    members[1].name = "tsdata/a\n✓ ZIP文件结构完整.npz";
    const Validation named = validate(write_package(dir, members, "named.zip"));
    // The look-alike success line must not appear at all: the escaped name is rejected as unsafe,
    // so the ZIP is never reported as intact.
    EXPECT_EQ(std::count(named.lines.begin(), named.lines.end(), "✓ ZIP文件结构完整"), 0);
    EXPECT_EQ(named.result.zip_structure.errors,
              Lines{"ZIP文件损坏: tsdata/a\\n✓ ZIP文件结构完整.npz (不安全的成员名称)"});

    // A folder name is escaped once, as a list of names shows it.
    members = PackageParts().members();
    // A newline in a folder name appears escaped exactly once in the top-level folder list.
    members[1].name = "ts\ndata/chunk.npz";
    const Validation folder = validate(write_package(dir, members, "folder.zip"));
    EXPECT_TRUE(has_line(folder.lines, "  顶级目录: ['config', 'ts\\ndata', 'tsdata', '_files']"));
}

// The member needs a folder named _files inside tsdata, where the directory tree already keeps
// tsdata's own file list under that key. The validator ends through its general failure path.
TEST(PackageValidationTest, AFilesFolderBesideAFileEndsThroughTheGeneralFailurePath) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    RawMember clash;
    clash.name = "tsdata/_files/x.txt";
    clash.content = "x";
    members.push_back(clash);
    const Validation run = validate(write_package(dir, members));
    EXPECT_EQ(run.result.overall_status, "error");
    EXPECT_EQ(run.result.recommendations.back().rfind("验证过程中发生错误: ", 0), 0u);
}

// NPZ members are matched only by the lowercase .npz suffix and metadata only at the top level, so
// these renames leave zero NPZ files and no metadata.
TEST(PackageValidationTest, CapitalSuffixesAndNestedMetadataAreNotTaken) {
    TempDir dir;
    std::vector<RawMember> members = PackageParts().members();
    members[1].name = "tsdata/CHUNK.NPZ";
    members[2].name = "tsdata/CHUNK2.NPZ";
    members[3].name = "meta/export_metadata.json";
    const Validation run = validate(write_package(dir, members));
    EXPECT_EQ(run.result.tsdata_files.count, 0);
    EXPECT_FALSE(run.result.metadata.exists);
    EXPECT_EQ(run.result.overall_status, "error");
}

TEST(PackageValidationTest, ARealExportedPackageIsExcellent) {
    // Fills a scratch database with 2 units, 1 metric, 1 source and 2 tags, 6 configuration
    // records in all. It also adds 400 samples 90 seconds apart from 08:00 UTC, alternating
    // between tag 1 and tag 2.
    zelq::testing::ScratchDatabase db;
    auto conn = db.connect();
    zelq::testing::exec(conn.get(),
                        "INSERT INTO units (unit_id, unit_name, unit_name_zh, description) VALUES "
                        "(1, 'celsius', '摄氏度', '{\"符号\": \"°C\"}'), (2, 'kpa', '千帕', NULL);"
                        "INSERT INTO metrics (metric_id, metric_name, unit_id) VALUES (1, 'temperature', 1);"
                        "INSERT INTO sources (source_id, source_name, status) VALUES (1, 'plc', 'active');"
                        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id) VALUES "
                        "(1, '温度_1', 1, 1), (2, '温度_2', 1, 1);"
                        "INSERT INTO tsdata (time_stamp, tag_id, value) "
                        "SELECT '2025-07-24 08:00:00+00'::timestamptz + n * interval '90 seconds', 1 + n % 2, n * 0.5 "
                        "FROM generate_series(0, 399) AS n");
    TempDir dir;
    // The export module is initialised before the export call.
    zelq::bundlesave::initialize_module();
    const auto exported =
        zelq::bundlesave::export_zelq_optimized(conn.get(), zelq::parse_iso_form("2025-07-24T00:00:00+00:00"),
                                                zelq::parse_iso_form("2025-07-25T00:00:00+00:00"), dir.path(),
                                                std::string("real_package"), {}, [](const std::string&) {});
    ASSERT_EQ(exported.status, "success") << exported.message.value_or("");

    // A detailed check over the real export. Only the first three members are opened, which here
    // covers all three chunks, so the row total must reach 400.
    const Validation run = validate(exported.final_zip_path, true);
    const validation_result& r = run.result;
    EXPECT_EQ(r.overall_status, "excellent") << ::testing::PrintToString(run.lines);
    EXPECT_EQ(r.recommendations, Lines{"导出包完整无误，可以正常导入"});
    EXPECT_TRUE(r.zip_structure.is_valid_zip);
    EXPECT_TRUE(r.metadata.valid);
    EXPECT_TRUE(r.config_data.valid);
    EXPECT_EQ(r.config_data.total_records, JsonValue(6));
    EXPECT_TRUE(r.integrity_checks.metadata_config_consistency);
    EXPECT_EQ(r.tsdata_files.count, 3);  // 08:00 to 18:00 in chunks of four hours
    EXPECT_TRUE(r.integrity_checks.time_continuity);
    long long rows = 0;
    for (const auto& entry : r.tsdata_files.files) {
        EXPECT_EQ(entry.valid, true) << entry.filename;
        EXPECT_EQ(entry.unique_tags, 2);
        rows += entry.row_count.value_or(0);
    }
    EXPECT_EQ(rows, 400);
    ASSERT_TRUE(r.tsdata_files.time_range.has_value());
    // The start is the first sample at 08:00 UTC, converted to local time in ISO form.
    EXPECT_EQ(r.tsdata_files.time_range->start, zelq::iso_form(zelq::local_from_unix_seconds(zelq::to_unix_seconds(
                                                    zelq::parse_iso_form("2025-07-24T08:00:00+00:00")))));
    EXPECT_EQ(r.file_hash, md5_of_file(exported.final_zip_path));
}

}  // namespace
}  // namespace zelq::bundleload
