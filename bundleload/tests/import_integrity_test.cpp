#include "index_maintenance.h"
#include "package_import.h"

#include "import_test_support.h"
#include "package_builder.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

// tsdata keeps its key, both indexes and no duplicate key whatever a package or the database
// holds; a conflicting file is refused and named.
namespace {

using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::make_samples;
using zelq::bundleload::import_test::npz_bytes;
using zelq::bundleload::import_test::tsdata_index_count;
using zelq::bundleload::test::build_zip;
using zelq::bundleload::test::member;
using zelq::bundleload::test::PackageParts;
using zelq::bundleload::test::RawMember;
using zelq::bundleload::test::TempDir;
using zelq::bundleload::test::write_file;
using zelq::streamrail::SampleArray;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

constexpr double START = 1704067200.0;  // 2024-01-01 00:00 UTC

const char* const KEY_STATE_SQL =
    "SELECT count(*) || ' rows, ' || (count(*) - count(DISTINCT (tag_id, time_stamp))) || ' duplicates' FROM tsdata";

const char* const CHECKSUM_SQL =
    "SELECT coalesce(md5(string_agg(tag_id || ' ' || extract(epoch FROM time_stamp) || ' ' || value, ';' "
    "ORDER BY tag_id, time_stamp, value)), '') FROM tsdata";

std::string write_package(const TempDir& dir, const std::string& name, const std::vector<RawMember>& npz_members) {
    PackageParts parts;
    std::vector<RawMember> members{parts.config_member()};
    members.insert(members.end(), npz_members.begin(), npz_members.end());
    members.push_back(parts.metadata_member());
    const std::string path = dir.file(name);
    write_file(path, build_zip(members));
    return path;
}

RawMember npz_member(const std::string& name, const SampleArray& samples) {
    return member(name, npz_bytes(samples));
}

struct import_run {
    zelq::bundleload::complete_import_result result;
    LineRecorder lines;
};

void run_import(PGconn* conn, const std::string& package, import_run& run, bool clear_config = false) {
    zelq::bundleload::package_import_options options;
    options.clear_config_tables = clear_config;
    run.result = zelq::bundleload::import_complete_zelq(conn, package, options, run.lines.sink());
}

void expect_key_and_indexes(PGconn* conn) {
    EXPECT_EQ(tsdata_index_count(conn), "3");
    EXPECT_EQ(query_value(conn, "SELECT count(*) FROM pg_constraint WHERE conname = 'tsdata_pkey'"), "1");
}

std::size_t line_index(const LineRecorder& lines, const std::string& fragment) {
    const auto all = lines.lines();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    return static_cast<std::size_t>(found - all.begin());
}

TEST(ImportIntegrity, PackageImportedTwiceWithoutClearingRefusesItsFilesAndKeepsTheKey) {
    TempDir dir;
    const std::string package =
        write_package(dir, "twice.zip",
                      {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 40, 60.0)),
                       npz_member("tsdata/b_20240101_040000.npz", make_samples(START + 4 * 3600, 30, 60.0))});
    ScratchDatabase db;
    auto conn = db.connect();
    import_run first;
    run_import(conn.get(), package, first);
    ASSERT_EQ(first.result.status, "success") << first.lines.text();
    const std::string checksum = query_value(conn.get(), CHECKSUM_SQL);

    import_run second;
    run_import(conn.get(), package, second, true);
    EXPECT_EQ(second.result.status, "error");
    EXPECT_EQ(second.result.error.value_or(""),
              "导入过程中发生错误: 2 个时间序列文件导入失败: a_20240101_000000.npz, b_20240101_040000.npz")
        << second.lines.text();
    EXPECT_TRUE(second.lines.contains_fragment("保留 tsdata 主键和索引导入（数据库中已有导出包时间范围内的样本）"));
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "70 rows, 0 duplicates");
    EXPECT_EQ(query_value(conn.get(), CHECKSUM_SQL), checksum);
}

TEST(ImportIntegrity, FilesSharingKeysWithOtherValuesRefuseTheLaterFile) {
    const SampleArray a = make_samples(START, 100, 60.0);
    // b starts with 20 samples of a (same time and tag, other values), then 30 of its own.
    SampleArray b;
    for (std::size_t i = 80; i < 100; ++i)
        b.push_back(a.time_stamp[i], a.tag_id[i], a.value[i] + 1000.0);
    const SampleArray tail = make_samples(START + 100 * 60.0, 30, 60.0);
    for (std::size_t i = 0; i < tail.size(); ++i)
        b.push_back(tail.time_stamp[i], tail.tag_id[i], tail.value[i]);
    TempDir dir;
    const std::string package =
        write_package(dir, "shared.zip",
                      {npz_member("tsdata/a_20240101_000000.npz", a), npz_member("tsdata/b_20240101_012000.npz", b)});
    ScratchDatabase db;
    auto conn = db.connect();
    import_run run;
    run_import(conn.get(), package, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 1 个时间序列文件导入失败: b_20240101_012000.npz")
        << run.lines.text();
    EXPECT_TRUE(run.lines.contains_fragment("导出包的时间序列文件时间范围相互重叠"));
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "100 rows, 0 duplicates");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata WHERE value >= 1000"), "0");
}

// Files apart in time but one of them holding the same key twice: the bulk load stores it, the
// key cannot be rebuilt, and the load is made again with the key in place.
TEST(ImportIntegrity, KeyRepeatedInsideOneFileIsRefusedAfterTheBulkLoad) {
    const SampleArray a = make_samples(START, 50, 60.0);
    SampleArray b = make_samples(START + 4 * 3600, 40, 60.0);
    for (std::size_t i = 0; i < 20; ++i)
        b.push_back(b.time_stamp[i], b.tag_id[i], -1.0);
    TempDir dir;
    const std::string package =
        write_package(dir, "repeated.zip",
                      {npz_member("tsdata/a_20240101_000000.npz", a), npz_member("tsdata/b_20240101_040000.npz", b)});
    ScratchDatabase db;
    auto conn = db.connect();
    import_run run;
    run_import(conn.get(), package, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 1 个时间序列文件导入失败: b_20240101_040000.npz")
        << run.lines.text();
    EXPECT_TRUE(run.lines.contains("  已摘除 tsdata 索引 3 个（导入结束后会在压缩之后重建）"));
    EXPECT_TRUE(run.lines.contains_fragment("删除本次导入的样本后保留主键重新导入"));
    EXPECT_TRUE(run.lines.contains("  已删除本次导入的 110 行"));
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "50 rows, 0 duplicates");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_minutely"), "50");
}

// A time stamp that tsdata cannot hold does not upset the plan: only its file is refused.
TEST(ImportIntegrity, AFileWithTimesTsdataCannotHoldIsRefusedAlone) {
    SampleArray far = make_samples(START + 8 * 3600, 5, 60.0);
    far.push_back(1.0e300, 1, 1.0);
    TempDir dir;
    const std::string package =
        write_package(dir, "far.zip",
                      {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 30, 60.0)),
                       npz_member("tsdata/z_20240101_080000.npz", far)});
    ScratchDatabase db;
    auto conn = db.connect();
    import_run run;
    run_import(conn.get(), package, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: 1 个时间序列文件导入失败: z_20240101_080000.npz")
        << run.lines.text();
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "30 rows, 0 duplicates");
}

// An interrupted import leaves tsdata without its key and indexes, with some rows in it.
void leave_interrupted_state(PGconn* conn, bool with_duplicates) {
    zelq::bundleload::drop_tsdata_indexes(conn, true, [](const std::string&) {});
    exec(conn,
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2023-06-01 00:00:00+00' + "
         "make_interval(mins => k), 1, k FROM generate_series(0, 9) k");
    if (with_duplicates)
        exec(conn, "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES ('2023-06-01 00:00:00+00', 1, 99)");
    ASSERT_EQ(tsdata_index_count(conn), "0");
}

TEST(ImportIntegrity, KeyAndIndexesLeftMissingAreRebuiltBeforeTheLoad) {
    TempDir dir;
    const std::string package = write_package(
        dir, "after_crash.zip", {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 30, 60.0))});
    ScratchDatabase db;
    auto conn = db.connect();
    leave_interrupted_state(conn.get(), false);
    import_run run;
    run_import(conn.get(), package, run);
    EXPECT_EQ(run.result.status, "success") << run.lines.text();
    const std::size_t found =
        line_index(run.lines,
                   "⚠ tsdata 缺少主键或索引（上次导入可能被中断）: tsdata_pkey, idx_tsdata_latest, "
                   "tsdata_time_stamp_idx，先行重建");
    const std::size_t repaired = line_index(run.lines, "✓ tsdata 主键和索引已修复");
    const std::size_t loading = line_index(run.lines, "] 正在导入: a_20240101_000000.npz");
    ASSERT_LT(loading, run.lines.lines().size()) << run.lines.text();
    EXPECT_LT(found, repaired);
    EXPECT_LT(repaired, loading);
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "40 rows, 0 duplicates");
}

TEST(ImportIntegrity, DuplicatesLeftByAnInterruptedImportStopTheImportBeforeTheLoad) {
    TempDir dir;
    const std::string package = write_package(
        dir, "dup_crash.zip", {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 30, 60.0))});
    ScratchDatabase db;
    auto conn = db.connect();
    leave_interrupted_state(conn.get(), true);
    import_run run;
    run_import(conn.get(), package, run);
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(
        run.result.error.value_or("").rfind("导入过程中发生错误: tsdata 主键和索引无法重建，未导入任何时间序列数据", 0),
        0u)
        << run.lines.text();
    EXPECT_FALSE(run.lines.contains_fragment("正在导入"));
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "11 rows, 1 duplicates");
}

}  // namespace
