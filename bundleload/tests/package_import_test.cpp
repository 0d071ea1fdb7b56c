/*
 * Tests the complete package importer end to end. Packages are either exported by bundlesave from
 * a seeded scratch database or assembled member by member with the ZIP builder, then imported into
 * a fresh scratch database while a LineRecorder captures every progress line. Each test checks the
 * result's status, error text and sub-results, the recorded lines, what reached the tables, and
 * that the temporary extraction directory is gone afterwards. Hostile packages must fail before
 * anything is extracted or loaded, and sound ones must round-trip samples and configuration rows
 * exactly. Tests whose import fails before any database work pass a null connection.
 */
#include "package_import.h"

#include "bundlesave_module.h"
#include "export_pipeline.h"
#include "import_test_support.h"
#include "package_builder.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::make_samples;
using zelq::bundleload::import_test::npz_bytes;
using zelq::bundleload::import_test::tsdata_index_count;
using zelq::bundleload::import_test::worker_params;
using zelq::bundleload::test::build_zip;
using zelq::bundleload::test::PackageParts;
using zelq::bundleload::test::RawMember;
using zelq::bundleload::test::TempDir;
using zelq::bundleload::test::write_file;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Reduces all of tsdata to one comparable string: the row count, a space, then the md5 of every
// row rendered as text in tag_id, time_stamp order. Times are formatted in UTC with microseconds,
// so the session time zone cannot matter and sub-second drift shows up. A NULL quality is written
// as 'null' because concatenating NULL would null the whole row text, and string_agg would then
// skip it. An empty table gives "0 " through the coalesce.
const char* const SAMPLES_CHECKSUM_SQL =
    "SELECT count(*) || ' ' || coalesce(md5(string_agg(tag_id || ' ' || "
    "to_char(time_stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || ' ' || value::text || ' ' || "
    "coalesce(value_quality::text, 'null'), ';' ORDER BY tag_id, time_stamp)), '') FROM tsdata";

// Builds one string over units, metrics, sources and tags, in that fixed order, as "count md5;"
// per table. Rows are ordered by their own text so physical row order in either database does not
// affect the result.
std::string config_checksum(PGconn* conn) {
    std::string all;
    for (const char* table : {"units", "metrics", "sources", "tags"}) {
        all += query_value(conn, std::string("SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, ';' ORDER BY "
                                             "t::text)), '') FROM ") +
                                     table + " t") +
               ";";
    }
    return all;
}

// Minimal configuration for the source database: 2 units, 2 metrics, 1 source and 3 tags, inserted
// so the ids each row points at already exist. Tag k gets metric 1 + k % 2, so tags 1, 2, 3 get
// metrics 2, 1, 2. The Chinese names, the JSON-looking description and the NULL exercise text
// escaping on the way through.
void seed_configuration(PGconn* conn) {
    exec(conn,
         "INSERT INTO units (unit_id, unit_name, unit_name_zh, description) VALUES "
         "(1, 'm', '米', '{\"说明\": \"长度\"}'), (2, 'kg', '千克', NULL)");
    exec(conn,
         "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) VALUES "
         "(1, 'length', '长度', 1), (2, 'mass', '质量', 2)");
    exec(conn, "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'plc-1', 'opc')");
    exec(conn,
         "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
         "SELECT k, 'tag ' || k, 1 + k % 2, 1, false FROM generate_series(1, 3) AS k");
}

// Built from a default PackageParts, so its metadata describes the default sample chunks rather
// than the npz members a test places next to it.
RawMember config_entry() {
    return PackageParts{}.config_member();
}
RawMember metadata_entry() {
    return PackageParts{}.metadata_member();
}

// Uses RawMember's defaults, Deflate at level 1 with no lying sizes, CRC or offsets, so only the
// name and content vary.
RawMember raw(const std::string& name, std::string content) {
    RawMember member;
    member.name = name;
    member.content = std::move(content);
    return member;
}

// Tests give each member a different start so the members' samples do not collide. For example, 50
// samples at the base start and 70 starting 8 hours later give 120 distinct (tag_id, time_stamp)
// rows.
RawMember npz_entry(const std::string& name, double start, std::size_t count) {
    return raw(name, npz_bytes(make_samples(start, count, 1.0)));
}

// Marks the member as a Unix symbolic link the way ZIP does it. The member is stored (method 0),
// version_made_by has host 3 (Unix) in its high byte, and the high 16 bits of the external
// attributes hold mode 0120777: link type with rwx for everyone. The content is the link target.
RawMember symlink_entry(const std::string& name, const std::string& target) {
    RawMember member = raw(name, target);
    member.method = 0;
    member.version_made_by = (3u << 8) | 20u;
    member.external_attributes = 0120777u << 16;
    return member;
}

// Uses the default ZipLayout: no prefix and no Zip64 end records.
void write_zip(const std::string& path, const std::vector<RawMember>& members) {
    write_file(path, build_zip(members));
}

// The importer's sink comes from `lines`, so progress lines land in the same object the test later
// inspects alongside the result.
struct imported {
    zelq::bundleload::complete_import_result result;
    LineRecorder lines;
};

void run_import(PGconn* conn, const std::string& package, const zelq::bundleload::package_import_options& options,
                imported& out) {
    out.result = zelq::bundleload::import_complete_zelq(conn, package, options, out.lines.sink());
}

// Checks that a temporary directory was reported and that its last path component starts with
// "zelq_import_". For "/tmp/zelq_import_x" the parent "/tmp" has size 4, so the match must sit at
// position 5, just after the separator. The directory must no longer exist, and the cleanup
// message must be the very last line logged, even when the import failed.
void expect_temp_dir_removed(const imported& run) {
    ASSERT_FALSE(run.result.temp_dir.empty());
    EXPECT_EQ(run.result.temp_dir.find("zelq_import_"),
              fs::path(run.result.temp_dir).parent_path().string().size() + 1);
    EXPECT_FALSE(fs::exists(run.result.temp_dir));
    EXPECT_EQ(run.lines.lines().back(), "✓ 临时目录已清理: " + run.result.temp_dir);
}

// A missing package is thrown as FileNotFoundError rather than reported in the result, after only
// the two opening lines are logged. That is why a null connection suffices here.
TEST(PackageImport, MissingPackageIsRaisedBeforeAnyTemporaryDirectory) {
    LineRecorder lines;
    try {
        zelq::bundleload::import_complete_zelq(nullptr, "/nonexistent/zelq_package.zip", {}, lines.sink());
        FAIL() << "no error";
    } catch (const zelq::bundleload::FileNotFoundError& error) {
        EXPECT_STREQ(error.what(), "导出文件不存在: /nonexistent/zelq_package.zip");
    }
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{"=== 开始完整ZELQ导入 ===", "导入文件: /nonexistent/zelq_package.zip"}));
}

// The parameter is the number of parallel workers given to the importer.
class PackageRoundTrip : public ::testing::TestWithParam<int> {};

// A database exported by bundlesave and imported into a fresh one holds the same samples and
// configuration rows, with one worker and with several.
TEST_P(PackageRoundTrip, ExportedDatabaseComesBackExactly) {
    zelq::bundlesave::initialize_module();
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed_configuration(source_conn.get());
    // 12,000 samples over six 4-hour chunks, at sub-second instants.
    exec(
        source_conn.get(),
        "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2024-01-01 00:00:00.000001+00' + "
        "make_interval(secs => k * 7.2 + 0.123457), 1 + k % 3, k * 0.1 + 0.123456789 FROM generate_series(0, 11999) k");
    TempDir out;
    // The window covers every sample: the last one, k = 11999, lies 86392.923457 s after
    // 2024-01-01 00:00:00.000001 UTC, still within 2024-01-01.
    const auto exported =
        zelq::bundlesave::export_zelq_optimized(source_conn.get(), zelq::parse_iso_form("2023-12-31T00:00:00+00:00"),
                                                zelq::parse_iso_form("2024-01-03T00:00:00+00:00"), out.path(),
                                                std::string("roundtrip"), {}, [](const std::string&) {});
    ASSERT_EQ(exported.status, "success");

    ScratchDatabase target;
    auto target_conn = target.connect();
    zelq::bundleload::package_import_options options;
    options.parallel_workers = GetParam();
    // The workers get connection settings for the target database by name, separately from
    // target_conn.
    options.worker_params = worker_params(target.name());
    imported run;
    run_import(target_conn.get(), exported.final_zip_path, options, run);
    ASSERT_EQ(run.result.status, "success") << run.lines.text();
    EXPECT_FALSE(run.result.error.has_value());
    EXPECT_EQ(query_value(target_conn.get(), SAMPLES_CHECKSUM_SQL),
              query_value(source_conn.get(), SAMPLES_CHECKSUM_SQL));
    EXPECT_EQ(config_checksum(target_conn.get()), config_checksum(source_conn.get()));
    // Three tsdata indexes are also expected after the failing imports below, so the index count
    // does not depend on the outcome.
    EXPECT_EQ(tsdata_index_count(target_conn.get()), "3");
    ASSERT_TRUE(run.result.tsdata_import.has_value());
    EXPECT_EQ(run.result.tsdata_import->find("total_rows")->as_int64(), 12000);
    // The "parallel_workers" key is present in the result only when more than one worker was
    // requested.
    EXPECT_EQ(run.result.tsdata_import->find("parallel_workers") != nullptr, GetParam() > 1);
    EXPECT_TRUE(run.lines.contains("=== 完整导入成功 ==="));
    EXPECT_TRUE(run.lines.contains("时间序列: 12,000 行数据"));
    EXPECT_TRUE(run.lines.contains("✓ 配置表导入完全成功"));
    // The recorded log must never contain the test server's password, though the worker settings
    // are built for that server.
    EXPECT_EQ(run.lines.text().find(zelq::testing::test_server().password), std::string::npos);
    expect_temp_dir_removed(run);
}

INSTANTIATE_TEST_SUITE_P(Workers, PackageRoundTrip, ::testing::Values(1, 3));

// A chunk holding NULL, NaN and both infinities is exported through the CSV fallback and read
// back as it was: NULL as NaN, the others as themselves.
TEST(PackageImport, NullNaNAndInfinitiesSurviveExportAndImport) {
    zelq::bundlesave::initialize_module();
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed_configuration(source_conn.get());
    exec(source_conn.get(),
         "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
         "('2026-12-16 01:00+00', 1, NULL, 256), ('2026-12-16 01:01+00', 1, 'NaN', 256), "
         "('2026-12-16 01:02+00', 2, 'Infinity', 256), ('2026-12-16 01:03+00', 3, '-Infinity', 256), "
         "('2026-12-16 01:04+00', 2, 0.1, 256), ('2026-12-16 05:00+00', 3, -7.25, NULL)");
    TempDir out;
    std::vector<std::string> export_lines;
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        source_conn.get(), zelq::parse_iso_form("2026-12-16T00:00:00+00:00"),
        zelq::parse_iso_form("2026-12-17T00:00:00+00:00"), out.path(), std::string("special"), {},
        [&export_lines](const std::string& line) { export_lines.push_back(line); });
    ASSERT_EQ(exported.status, "success") << exported.message.value_or("");

    ScratchDatabase target;
    auto target_conn = target.connect();
    imported run;
    run_import(target_conn.get(), exported.final_zip_path, {}, run);
    ASSERT_EQ(run.result.status, "success") << run.lines.text();
    // coalesce(value, 'NaN') renders a NULL value as NaN. The source, which holds a real NULL, and
    // the target, which must hold NaN, can therefore be compared text for text.
    const char* const rows_sql =
        "SELECT string_agg(tag_id || ' ' || to_char(time_stamp AT TIME ZONE 'UTC', 'HH24:MI') || ' ' || "
        "coalesce(value, 'NaN')::text, ';' ORDER BY time_stamp) FROM tsdata";
    EXPECT_EQ(query_value(target_conn.get(), rows_sql),
              "1 01:00 NaN;1 01:01 NaN;2 01:02 Infinity;3 01:03 -Infinity;2 01:04 0.1;3 05:00 -7.25");
    EXPECT_EQ(query_value(target_conn.get(), rows_sql), query_value(source_conn.get(), rows_sql));
    // The NULL sample has to arrive as NaN, not as NULL.
    EXPECT_EQ(query_value(target_conn.get(), "SELECT count(*) FROM tsdata WHERE value IS NULL"), "0");
}

// One unreadable member between two good ones, with two workers. The good members still load, 50 +
// 70 = 120 distinct rows, while the result is an error naming the failed file by its base name
// only. The indexes and cleanup still happen.
TEST(PackageImport, DamagedNpzAmongGoodOnesEndsInErrorNamingIt) {
    TempDir dir;
    const std::string package = dir.file("damaged.zip");
    write_zip(package, {config_entry(), npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 50),
                        raw("tsdata/b_20240101_040000.npz", "not an npz file at all"),
                        npz_entry("tsdata/c_20240101_080000.npz", 1704067200.0 + 8 * 3600, 70), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    zelq::bundleload::package_import_options options;
    options.parallel_workers = 2;
    options.worker_params = worker_params(db.name());
    run_import(conn.get(), package, options, run);
    EXPECT_EQ(run.result.status, "error");
    ASSERT_TRUE(run.result.error.has_value());
    EXPECT_EQ(*run.result.error, "导入过程中发生错误: 1 个时间序列文件导入失败: b_20240101_040000.npz");
    EXPECT_TRUE(run.lines.contains("✗ " + *run.result.error));
    EXPECT_FALSE(run.lines.contains_fragment("完整导入成功"));
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) || ' ' || count(DISTINCT (tag_id, time_stamp)) FROM tsdata"),
              "120 120");
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    expect_temp_dir_removed(run);
}

// The importer takes the validator's name rule: a name with "..", an absolute name, a drive
// or a control character ends the import before anything is extracted or loaded.
TEST(PackageImport, UnsafeMemberNamesAreRefusedBeforeAnythingIsLoaded) {
    TempDir dir;
    // The process id keeps the escape target unique, so a file left over from another run cannot
    // satisfy or spoil the check on `outside`.
    const std::string escape = "zelq_escape_" + std::to_string(::getpid());
    const fs::path outside = fs::temp_directory_path() / (escape + ".txt");
    // Each pair holds a hostile member name and the form the error message shows it in. The
    // newline is shown escaped as "\n", so the last name cannot inject a forged "✓ 验证完成 150 行.npz"
    // line into the log, which the loop also checks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../tsdata/../../a_20240101_000000.npz", "../../tsdata/../../a_20240101_000000.npz"},
        {"..\\tsdata\\b_20240101_040000.npz", "..\\tsdata\\b_20240101_040000.npz"},
        {"../../../../../../../../tmp/" + escape + ".txt", "../../../../../../../../tmp/" + escape + ".txt"},
        {"/tmp/" + escape + ".txt", "/tmp/" + escape + ".txt"},
        {"C:\\tmp\\" + escape + ".txt", "C:\\tmp\\" + escape + ".txt"},
        {"tsdata/a\n✓ 验证完成 150 行.npz", "tsdata/a\\n✓ 验证完成 150 行.npz"},
    };
    ScratchDatabase db;
    auto conn = db.connect();
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        // The same package path is rewritten for every case, and one database is shared, so the
        // row counts after the loop prove that none of the six imports loaded anything.
        const std::string package = dir.file("hostile.zip");
        write_zip(package, {config_entry(), npz_entry("tsdata/c_20240101_000000.npz", 1704067200.0, 10),
                            npz_entry(name, 1704067200.0 + 4 * 3600, 20), metadata_entry()});
        imported run;
        run_import(conn.get(), package, {}, run);
        EXPECT_EQ(run.result.status, "error");
        EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 拒绝不安全的成员名称: " + shown);
        EXPECT_TRUE(run.lines.contains("✗ 导入过程中发生错误: 拒绝不安全的成员名称: " + shown));
        EXPECT_FALSE(run.lines.contains_fragment("✓ 解压完成"));
        EXPECT_FALSE(run.lines.contains("✓ 验证完成 150 行.npz"));
        EXPECT_FALSE(run.result.config_import.has_value());
        EXPECT_FALSE(fs::exists(outside));
        expect_temp_dir_removed(run);
    }
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM units"), "0");
}

// A member that declares far more than its compressed data plausibly holds (a ZIP bomb) ends
// the import before anything is extracted.
TEST(PackageImport, AMemberWithAnImplausibleSizeIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string package = dir.file("bomb.zip");
    // 64 MiB of zeros (64 << 20 = 67108864 bytes) at Deflate level 9 compresses to a tiny fraction
    // of that, giving the implausible ratio the importer refuses.
    RawMember bomb = raw("tsdata/bomb_20240101_040000.npz", std::string(64u << 20, '\0'));
    bomb.level = 9;
    write_zip(package,
              {config_entry(), npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 10), bomb, metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    // rfind(prefix, 0) == 0 is a starts-with test. The compressed size that follows in the message
    // depends on the Deflate output, so it is not compared.
    EXPECT_EQ(run.result.error.value_or("").rfind(
                  "导入过程中发生错误: 拒绝解压成员 tsdata/bomb_20240101_040000.npz: 解压后大小异常: 声明 67108864 "
                  "字节, 压缩数据 ",
                  0),
              0u)
        << run.result.error.value_or("");
    EXPECT_FALSE(run.lines.contains_fragment("✓ 解压完成"));
    EXPECT_FALSE(run.result.config_import.has_value());
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    expect_temp_dir_removed(run);
}

// The link points outside any extraction directory. The error only needs to name the member, and
// nothing may be imported.
TEST(PackageImport, SymbolicLinkMemberIsRefused) {
    TempDir dir;
    const std::string package = dir.file("symlink.zip");
    write_zip(package, {config_entry(), symlink_entry("tsdata/link.npz", "/etc/passwd"),
                        npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 10), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    ASSERT_TRUE(run.result.error.has_value());
    EXPECT_NE(run.result.error->find("tsdata/link.npz"), std::string::npos);
    EXPECT_FALSE(run.result.config_import.has_value());
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    expect_temp_dir_removed(run);
}

// Without a configuration member, config_import is reported as not_found and the samples are
// skipped with the reason config_import_failed. The tsdata indexes are still present afterwards.
TEST(PackageImport, PackageWithoutConfigurationIsAnError) {
    TempDir dir;
    const std::string package = dir.file("noconfig.zip");
    write_zip(package, {npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 10), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.config_import, zelq::JsonValue(zelq::JsonObject{{"status", "not_found"}}));
    EXPECT_EQ(run.result.tsdata_import,
              zelq::JsonValue(zelq::JsonObject{{"status", "skipped"}, {"reason", "config_import_failed"}}));
    EXPECT_TRUE(run.lines.contains("⚠ 未找到配置表数据"));
    EXPECT_TRUE(run.lines.contains("⚠ 由于配置表导入失败，跳过时间序列数据导入"));
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    expect_temp_dir_removed(run);
}

// 11 records are the sample configuration's 3 units, 2 metrics, 2 sources and 4 tags. The export
// time and time range lines come from the metadata that PackageParts computes.
TEST(PackageImport, ConfigurationWithoutSamplesSucceeds) {
    TempDir dir;
    const std::string package = dir.file("configonly.zip");
    write_zip(package, {config_entry(), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "success") << run.lines.text();
    EXPECT_EQ(run.result.tsdata_import, zelq::JsonValue(zelq::JsonObject{{"status", "not_found"}}));
    EXPECT_TRUE(run.lines.contains("⚠ 未找到时间序列数据文件"));
    EXPECT_TRUE(run.lines.contains("配置表: 11 条记录"));
    EXPECT_TRUE(run.lines.contains("  导出时间: 2025-07-24T12:00:00.123456"));
    EXPECT_TRUE(run.lines.contains("  时间范围: 2025-07-24T00:00:00+08:00 ~ 2025-07-25T00:00:00+08:00"));
    EXPECT_FALSE(run.lines.contains_fragment("时间序列: "));
    expect_temp_dir_removed(run);
}

TEST(PackageImport, FailedConfigurationStopsBeforeTheSamples) {
    TempDir dir;
    const std::string package = dir.file("badconfig.zip");
    PackageParts parts;
    // An empty unit_id in the first units row makes that table's import fail.
    parts.config.as_object().at("tables").as_object().at("units").as_object().at("data").as_array()[0].as_object().set(
        "unit_id", "");
    write_zip(package,
              {parts.config_member(), npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 10), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    zelq::bundleload::package_import_options options;
    // With clear_tsdata set, tsdata is cleared before the configuration is imported, so the
    // clearing line appears even though the import stops after the configuration.
    options.clear_tsdata = true;
    run_import(conn.get(), package, options, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error, std::optional<std::string>("导入过程中发生错误: 配置表导入失败，停止后续导入"));
    EXPECT_FALSE(run.result.tsdata_import.has_value());
    EXPECT_TRUE(run.lines.contains("✗ 配置表导入存在失败: 成功0个表, 失败1个表"));
    EXPECT_TRUE(run.lines.contains("✓ 时间序列数据已清空"));
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    expect_temp_dir_removed(run);
}

// Zero tables succeeding with zero failing still counts as a failed configuration import, and the
// samples are not touched.
TEST(PackageImport, ConfigurationWithoutAnyRowsStopsBeforeTheSamples) {
    TempDir dir;
    const std::string package = dir.file("emptyconfig.zip");
    PackageParts parts;
    for (const char* table : {"tags", "metrics", "units", "sources"}) {
        zelq::JsonObject& record = parts.config.as_object().at("tables").as_object().at(table).as_object();
        record.set("data", zelq::JsonValue(zelq::JsonArray{}));
        record.set("row_count", 0);
    }
    write_zip(package,
              {parts.config_member(), npz_entry("tsdata/a_20240101_000000.npz", 1704067200.0, 10), metadata_entry()});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error, std::optional<std::string>("导入过程中发生错误: 配置表导入失败，停止后续导入"));
    EXPECT_FALSE(run.result.tsdata_import.has_value());
    EXPECT_TRUE(run.lines.contains("✗ 配置表导入存在失败: 成功0个表, 失败0个表"));
    EXPECT_FALSE(run.lines.contains("✓ 配置表导入完全成功"));
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    expect_temp_dir_removed(run);
}

// The metadata parses, so the load line appears, but validation rejects it before step 2. No
// configuration import is attempted.
TEST(PackageImport, MetadataWithoutExportInfoIsAnError) {
    TempDir dir;
    const std::string package = dir.file("badmeta.zip");
    write_zip(package, {config_entry(), raw("export_metadata.json", "{\"config_summary\": {}}")});
    ScratchDatabase db;
    auto conn = db.connect();
    imported run;
    run_import(conn.get(), package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_FALSE(run.result.config_import.has_value());
    EXPECT_TRUE(run.lines.contains("✓ 元数据加载成功"));
    EXPECT_FALSE(run.lines.contains_fragment("  导出时间: "));
    EXPECT_FALSE(run.lines.contains("--- 步骤2: 导入配置表 ---"));
    EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 元数据缺少必需字段: export_info");
    expect_temp_dir_removed(run);
}

// export_info is present with only export_time. The export time line is printed right after the
// load line, then the missing field is named by its dotted path. The null connection works because
// the failure comes before any database use.
TEST(PackageImport, MetadataWithoutTimeRangeFailsAfterTheExportTimeLine) {
    TempDir dir;
    const std::string package = dir.file("badrange.zip");
    write_zip(package, {config_entry(),
                        raw("export_metadata.json", "{\"export_info\": {\"export_time\": \"2025-07-24T12:00:00\"}}")});
    imported run;
    run_import(nullptr, package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    const std::vector<std::string>& lines = run.lines.lines();
    const auto loaded = std::find(lines.begin(), lines.end(), "✓ 元数据加载成功");
    ASSERT_NE(loaded, lines.end());
    ASSERT_NE(loaded + 1, lines.end());
    EXPECT_EQ(*(loaded + 1), "  导出时间: 2025-07-24T12:00:00");
    EXPECT_FALSE(run.lines.contains_fragment("  时间范围: "));
    EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 元数据缺少必需字段: export_info.time_range");
    expect_temp_dir_removed(run);
}

// Even when the package is not a ZIP, the temporary directory is created, reported and removed.
// The error text starts with the common prefix, and to_json carries the error status.
TEST(PackageImport, NotAZipIsAnErrorAndCleansUp) {
    TempDir dir;
    const std::string package = dir.file("broken.zip");
    write_file(package, "definitely not a zip archive");
    imported run;
    run_import(nullptr, package, {}, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error->rfind("导入过程中发生错误: ", 0), 0u);
    EXPECT_EQ(run.result.to_json().find("status")->as_string(), "error");
    expect_temp_dir_removed(run);
}

}  // namespace
