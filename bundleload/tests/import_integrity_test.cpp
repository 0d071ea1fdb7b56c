#include "index_maintenance.h"
#include "package_import.h"

#include "import_test_support.h"
#include "package_builder.h"
#include "pq_statement.h"
#include "test_server.h"
#include "text_helpers.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

// tsdata keeps its key, both indexes and no duplicate key whatever a package or the database
// holds; a conflicting file is refused and named.
namespace {

using zelq::bundleload::import_test::CompressionBlocker;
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

// The same package imported again without clearing anything: its configuration rows and its
// files are found already stored and passed over, nothing is refused and nothing changes.
TEST(ImportIntegrity, PackageImportedTwiceWithoutClearingFindsEverythingPresent) {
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
    run_import(conn.get(), package, second);
    EXPECT_EQ(second.result.status, "success") << second.lines.text();
    EXPECT_TRUE(second.lines.contains_fragment("保留 tsdata 主键和索引导入（数据库中已有导出包时间范围内的样本）"));
    const auto all = second.lines.lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "  ⚠ 文件已导入过（样本均已存在且数值相同），跳过"), 2)
        << second.lines.text();
    EXPECT_TRUE(second.lines.contains("已导入过（跳过）: 2 个文件"));
    EXPECT_TRUE(second.lines.contains("  ✓ 所有连续聚合视图刷新完成"));
    ASSERT_TRUE(second.result.tsdata_import.has_value());
    EXPECT_EQ(second.result.tsdata_import->find("present_files")->as_array().size(), 2u);
    EXPECT_EQ(second.result.tsdata_import->find("failed_files")->as_array().size(), 0u);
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

// With several workers the outcome of a conflict does not depend on which file finishes first:
// in every run each earlier file keeps its samples and each later conflicting file is refused
// and named, although the later files are small and would commit first.
TEST(ImportIntegrity, WithWorkersTheEarlierOfTwoConflictingFilesAlwaysWins) {
    constexpr int PAIRS = 4;
    constexpr std::size_t LARGE = 2000;
    std::vector<RawMember> members;
    std::vector<std::string> refused;
    for (int pair = 0; pair < PAIRS; ++pair) {
        const double start = START + pair * 4 * 3600.0;
        const SampleArray a = make_samples(start, LARGE, 1.0);
        SampleArray b;
        for (std::size_t i = LARGE - 20; i < LARGE; ++i)
            b.push_back(a.time_stamp[i], a.tag_id[i], a.value[i] + 1000.0);
        const std::string hour = (pair * 4 < 10 ? "0" : "") + std::to_string(pair * 4);
        members.push_back(npz_member("tsdata/a_20240101_" + hour + "0000.npz", a));
        const std::string name = "b_20240101_" + hour + "3000.npz";
        members.push_back(npz_member("tsdata/" + name, b));
        refused.push_back(name);
    }
    TempDir dir;
    const std::string package = write_package(dir, "pairs.zip", members);
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::package_import_options options;
    options.parallel_workers = 4;
    options.worker_params = zelq::bundleload::import_test::worker_params(db.name());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        exec(conn.get(), "TRUNCATE tsdata");  // the configuration rows stay and are found present
        import_run run;
        run.result = zelq::bundleload::import_complete_zelq(conn.get(), package, options, run.lines.sink());
        EXPECT_EQ(run.result.status, "error");
        EXPECT_EQ(run.result.error.value_or(""), "导入过程中发生错误: " + std::to_string(PAIRS) +
                                                     " 个时间序列文件导入失败: " + zelq::joined(refused, ", "))
            << run.lines.text();
        expect_key_and_indexes(conn.get());
        EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), std::to_string(PAIRS * LARGE) + " rows, 0 duplicates");
        EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata WHERE value >= 1000"), "0");
    }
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

// Holds tsdata against the key and index builds (ROW EXCLUSIVE, as a writing session holds it)
// while it lives; `conn` gives up waiting for a lock after 100 ms.
class KeyBuildBlocker {
public:
    KeyBuildBlocker(const ScratchDatabase& db, PGconn* conn) : locker_(db.connect()) {
        exec(conn, "SET lock_timeout = '100ms'");
        exec(locker_.get(), "BEGIN");
        exec(locker_.get(), "LOCK TABLE tsdata IN ROW EXCLUSIVE MODE");
    }
    ~KeyBuildBlocker() { exec(locker_.get(), "ROLLBACK"); }
    KeyBuildBlocker(const KeyBuildBlocker&) = delete;
    KeyBuildBlocker& operator=(const KeyBuildBlocker&) = delete;

private:
    zelq::PgConnPtr locker_;
};

// A key that an interrupted import left missing and that cannot come back stops the import
// before the load; duplicates are named only when the server refused the key for them.
TEST(ImportIntegrity, AKeyThatCannotBeRebuiltBeforeTheLoadStopsTheImportWithTheServersReason) {
    struct refusal {
        const char* name;
        bool duplicates;  // else another session holds tsdata locked
        const char* error_start;
        const char* server_text;
    };
    const refusal cases[] = {
        {"duplicates", true,
         "导入过程中发生错误: tsdata 主键和索引无法重建，未导入任何时间序列数据（表中已有重复的 (time_stamp, "
         "tag_id)，请清空时间序列数据后重新导入）: ",
         "could not create unique index"},
        {"lock", false, "导入过程中发生错误: tsdata 主键和索引无法重建，未导入任何时间序列数据: ",
         "canceling statement due to lock timeout"},
    };
    TempDir dir;
    const std::string package = write_package(
        dir, "dup_crash.zip", {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 30, 60.0))});
    for (const refusal& refused : cases) {
        SCOPED_TRACE(refused.name);
        ScratchDatabase db;
        auto conn = db.connect();
        leave_interrupted_state(conn.get(), refused.duplicates);
        import_run run;
        {
            std::optional<KeyBuildBlocker> blocker;
            if (!refused.duplicates)
                blocker.emplace(db, conn.get());
            run_import(conn.get(), package, run);
        }
        EXPECT_EQ(run.result.status, "error");
        const std::string error = run.result.error.value_or("");
        EXPECT_EQ(error.rfind(refused.error_start, 0), 0u) << error;
        EXPECT_NE(error.find(refused.server_text), std::string::npos) << error;
        EXPECT_EQ(error.find("重复") != std::string::npos, refused.duplicates) << error;
        EXPECT_FALSE(run.lines.contains_fragment("正在导入"));
        EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL),
                  refused.duplicates ? "11 rows, 1 duplicates" : "10 rows, 0 duplicates");
    }
}

// After the bulk load the key cannot come back for another reason than duplicates (another
// session holds tsdata): the loaded samples stay, nothing is loaded again, and the error gives
// the server's text. The next import brings the key back.
TEST(ImportIntegrity, AKeyRefusedAfterTheBulkLoadForAnotherReasonKeepsTheLoadedSamples) {
    TempDir dir;
    const std::string package =
        write_package(dir, "locked.zip",
                      {npz_member("tsdata/a_20240101_000000.npz", make_samples(START, 50, 60.0)),
                       npz_member("tsdata/b_20240101_040000.npz", make_samples(START + 4 * 3600, 40, 60.0))});
    ScratchDatabase db;
    auto conn = db.connect();
    import_run run;
    std::optional<KeyBuildBlocker> blocker;
    const zelq::line_sink sink = run.lines.sink();
    // The lock is taken once the files are loaded, before the key and indexes are rebuilt.
    const zelq::line_sink locking = [&](const std::string& line) {
        if (line == "时间序列数据导入完成！")
            blocker.emplace(db, conn.get());
        sink(line);
    };
    run.result = zelq::bundleload::import_complete_zelq(conn.get(), package, zelq::bundleload::package_import_options{},
                                                        locking);
    blocker.reset();
    ASSERT_TRUE(run.lines.contains("  已摘除 tsdata 索引 3 个（导入结束后会在压缩之后重建）")) << run.lines.text();
    EXPECT_EQ(run.result.status, "error");
    EXPECT_EQ(run.result.error.value_or("").rfind(
                  "导入过程中发生错误: tsdata 主键和索引重建失败: canceling statement due to lock timeout", 0),
              0u)
        << run.lines.text();
    EXPECT_FALSE(run.lines.contains_fragment("重复")) << run.lines.text();
    EXPECT_FALSE(run.lines.contains_fragment("删除本次导入的样本")) << run.lines.text();
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "90 rows, 0 duplicates");

    exec(conn.get(), "RESET lock_timeout");
    import_run again;
    run_import(conn.get(), package, again);
    EXPECT_EQ(again.result.status, "success") << again.lines.text();
    EXPECT_TRUE(again.lines.contains("✓ tsdata 主键和索引已修复"));
    expect_key_and_indexes(conn.get());
    EXPECT_EQ(query_value(conn.get(), KEY_STATE_SQL), "90 rows, 0 duplicates");
}

// What a finished import leaves: the samples, the key and indexes, the three aggregates, the
// chunks of tsdata and which of them are compressed.
struct database_state {
    std::string samples;
    std::string keys;
    std::string aggregates;
    std::string chunks;
};

const char* const CHUNK_STATE_SQL =
    "SELECT count(*) || ' chunks, compressed: ' || coalesce(string_agg(CASE WHEN is_compressed THEN "
    "to_char(range_start AT TIME ZONE 'UTC', 'MM-DD HH24') END, ',' ORDER BY range_start), '') "
    "FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'";

database_state state_of(PGconn* conn) {
    database_state state;
    state.samples = query_value(conn, KEY_STATE_SQL) + " " + query_value(conn, CHECKSUM_SQL);
    state.keys = tsdata_index_count(conn) +
                 query_value(conn, "SELECT count(*) FROM pg_constraint WHERE conname = 'tsdata_pkey'");
    for (const char* view : {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"}) {
        state.aggregates += query_value(conn, std::string("SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, "
                                                          "';' ORDER BY t::text)), '') FROM ") +
                                                  view + " t") +
                            "; ";
    }
    state.chunks = query_value(conn, CHUNK_STATE_SQL);
    return state;
}

// 4-hour files (a chunk each) of whole-number values (their sums do not depend on the order of
// the rows); the third also holds the one sample of tag 99, which a test makes the server stall on.
std::vector<RawMember> four_hour_files(int count) {
    std::vector<RawMember> members;
    for (int file = 0; file < count; ++file) {
        SampleArray samples;
        const double start = START + file * 4 * 3600.0;
        for (int i = 0; i < 240; ++i)
            samples.push_back(start + i * 60.0, 1 + i % 3, file * 1000 + i);
        if (file == 2)
            samples.push_back(start + 30.0, 99, 7.0);
        const std::string day = "0" + std::to_string(1 + file / 6);
        const std::string hour = (file % 6 * 4 < 10 ? "0" : "") + std::to_string(file % 6 * 4);
        members.push_back(
            npz_member("tsdata/f" + std::to_string(file) + "_202401" + day + "_" + hour + "0000.npz", samples));
    }
    return members;
}

std::vector<RawMember> six_files() {
    return four_hour_files(6);
}

// Where an import loses its server: while a file loads (its session stalls on the sample of tag
// 99), as the pool starts (before its workers connect), or while the chunks are compressed (chunks
// 3 onwards are held, and the compressions wait on them).
enum class loss_point { loading, pool_start, compressing };

// How an import loses its server: only the session that loads or compresses is ended, or every
// session of the import is ended and no new one is let in (as when the server or the network is
// gone).
struct interruption {
    const char* name;
    int workers;
    bool everything_lost;
    loss_point point = loss_point::loading;
};

void PrintTo(const interruption& way, std::ostream* out) {
    *out << way.name;
}

const interruption INTERRUPTIONS[] = {
    {"LoaderEnded", 1, false},
    {"PoolLoaderEnded", 4, false},
    {"PoolAndCallerEnded", 4, true},
    {"ServerGoneAsThePoolStarts", 4, true, loss_point::pool_start},
    {"CompressionEnded", 1, false, loss_point::compressing},
    {"PoolCompressionEnded", 4, false, loss_point::compressing},
    {"PoolAndCallerEndedWhileCompressing", 4, true, loss_point::compressing},
};

// The line after which the connection is lost, for the points that have one.
const char* loss_line(loss_point point) {
    return point == loss_point::pool_start ? "  并行导入：" : "  开始压缩 ";
}

class InterruptedImport : public ::testing::TestWithParam<interruption> {
protected:
    zelq::bundleload::package_import_options options_for(const ScratchDatabase& db) const {
        zelq::bundleload::package_import_options options;
        options.parallel_workers = GetParam().workers;
        options.worker_params = zelq::bundleload::import_test::worker_params(db.name());
        return options;
    }
};

// Ends the import's sessions of `database` other than `spared`: `pid`, or all of them with no new
// one let in.
void end_sessions(PGconn* admin, const std::string& database, bool everything, const std::string& pid, int spared) {
    if (everything) {
        exec(admin, "ALTER DATABASE \"" + database + "\" ALLOW_CONNECTIONS false");
        zelq::testing::exec_params(admin,
                                   "SELECT pg_terminate_backend(pid, 30000) FROM pg_stat_activity WHERE datname = $1 "
                                   "AND backend_type = 'client backend' AND pid <> $2::int",
                                   {database, std::to_string(spared)});
    } else {
        exec(admin, "SELECT pg_terminate_backend(" + pid + ", 30000)");
    }
}

// The server is lost in the middle of the import, from a second session. The run says so and
// claims nothing it did not do: no line says that a step completed, no chunk is named for each
// one not compressed, and with its own connection gone it tries no rebuild either. The same
// package imported again with the default options leaves exactly what a clean import leaves,
// every chunk compressed as there.
TEST_P(InterruptedImport, ImportingThePackageAgainEqualsACleanImport) {
    const interruption way = GetParam();
    TempDir dir;
    const std::string package = write_package(dir, "twelve.zip", four_hour_files(12));

    ScratchDatabase clean;
    auto clean_conn = clean.connect();
    import_run reference;
    reference.result =
        zelq::bundleload::import_complete_zelq(clean_conn.get(), package, options_for(clean), reference.lines.sink());
    ASSERT_EQ(reference.result.status, "success") << reference.lines.text();
    const database_state expected = state_of(clean_conn.get());
    ASSERT_EQ(expected.keys, "31");
    ASSERT_EQ(expected.chunks.rfind("12 chunks, compressed: 01-01 00,", 0), 0u) << expected.chunks;

    ScratchDatabase db;
    auto conn = db.connect();
    if (way.point == loss_point::loading) {
        exec(conn.get(),
             "CREATE FUNCTION stall_on_tag_99() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.tag_id = 99 THEN PERFORM pg_sleep(120); END IF; RETURN NEW; END $$");
        exec(conn.get(),
             "CREATE TRIGGER stall_on_tag_99 BEFORE INSERT ON tsdata FOR EACH ROW EXECUTE FUNCTION stall_on_tag_99()");
    }
    // One compression per connection waits on a held chunk.
    const int held = way.workers;
    std::mutex holding;
    CompressionBlocker blocker(db.connect());
    const auto admin = zelq::testing::connect_to("postgres");
    std::atomic<bool> lost_at_line{false};
    import_run interrupted;
    const zelq::line_sink record = interrupted.lines.sink();
    const zelq::line_sink sink = [&](const std::string& line) {
        record(line);
        if (way.point == loss_point::loading || line.rfind(loss_line(way.point), 0) != 0)
            return;
        if (way.point == loss_point::pool_start) {
            end_sessions(admin.get(), db.name(), true, {}, 0);
            lost_at_line = true;
        } else {
            std::lock_guard<std::mutex> hold(holding);
            blocker.hold(3, held);
        }
    };
    std::atomic<bool> finished{false};
    std::string terminated;
    std::thread terminator([&] {
        if (way.point == loss_point::pool_start)
            return;
        auto watcher = zelq::testing::connect_to("postgres");
        // Polls until the loader of the third file stalls, or every compression waits, then ends
        // that backend (or all).
        for (int attempt = 0; attempt < 3000 && !finished; ++attempt) {
            const std::string pid =
                way.point == loss_point::loading
                    ? zelq::first_value(
                          zelq::testing::exec_params(watcher.get(),
                                                     "SELECT coalesce(min(pid)::text, '') FROM pg_stat_activity WHERE "
                                                     "datname = $1 AND wait_event = 'PgSleep'",
                                                     {db.name()})
                              .get())
                    : zelq::first_value(zelq::testing::exec_params(
                                            watcher.get(),
                                            "SELECT CASE WHEN count(*) = $3::int THEN min(pid)::text ELSE '' END "
                                            "FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock' "
                                            "AND backend_type = 'client backend' AND pid <> $2::int",
                                            {db.name(), std::to_string(blocker.pid()), std::to_string(held)})
                                            .get());
            if (!pid.empty()) {
                end_sessions(watcher.get(), db.name(), way.everything_lost, pid, blocker.pid());
                terminated = pid;
                std::lock_guard<std::mutex> hold(holding);
                blocker.release();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    interrupted.result = zelq::bundleload::import_complete_zelq(conn.get(), package, options_for(db), sink);
    finished = true;
    terminator.join();
    exec(admin.get(), "ALTER DATABASE \"" + db.name() + "\" ALLOW_CONNECTIONS true");
    ASSERT_TRUE(!terminated.empty() || lost_at_line) << interrupted.lines.text();

    EXPECT_EQ(interrupted.result.status, "error");
    EXPECT_NE(interrupted.result.error.value_or("").find("与数据库服务器的连接已断开: "), std::string::npos)
        << interrupted.lines.text();
    for (const char* claim : {"=== 完整导入成功 ===", "  ✓ 所有连续聚合视图刷新完成"})
        EXPECT_FALSE(interrupted.lines.contains(claim)) << claim << "\n" << interrupted.lines.text();
    if (way.point != loss_point::compressing) {
        // The file loop itself did not end.
        for (const char* claim : {"时间序列数据导入完成！", "成功处理: ", "总导入行数: ", "并行导入完成"})
            EXPECT_FALSE(interrupted.lines.contains_fragment(claim)) << claim << "\n" << interrupted.lines.text();
    }
    // Only the import's own connection, still standing, brings the key and indexes back.
    const bool caller_stands = !way.everything_lost && way.workers > 1;
    if (!caller_stands) {
        EXPECT_FALSE(interrupted.lines.contains_fragment("重建索引")) << interrupted.lines.text();
        EXPECT_FALSE(interrupted.lines.contains_fragment("已重建 tsdata 索引")) << interrupted.lines.text();
    }
    EXPECT_EQ(interrupted.lines.lines().back(), zelq::bundleload::INCOMPLETE_IMPORT_LINE);
    if (way.point != loss_point::loading) {
        // After the line where the server went: the rebuild where it can run, the failure, the clean-up
        // and the last word.
        const auto all = interrupted.lines.lines();
        const std::size_t at = line_index(interrupted.lines, loss_line(way.point));
        ASSERT_LT(at, all.size()) << interrupted.lines.text();
        std::vector<std::string> after{"✗ 导入过程中发生错误: 与数据库服务器的连接已断开: ", "✓ 临时目录已清理: ",
                                       zelq::bundleload::INCOMPLETE_IMPORT_LINE};
        if (caller_stands)
            after.insert(after.begin(), "  已重建 tsdata 索引 3 个（跳过 0 个），耗时 ");
        EXPECT_EQ(all.size() - at - 1, after.size()) << interrupted.lines.text();
        for (std::size_t k = 0; k < after.size() && at + 1 + k < all.size(); ++k)
            EXPECT_EQ(all[at + 1 + k].rfind(after[k], 0), 0u) << all[at + 1 + k];
    }

    auto again_conn = db.connect();
    if (way.point == loss_point::loading)
        exec(again_conn.get(), "DROP TRIGGER stall_on_tag_99 ON tsdata");
    import_run again;
    again.result =
        zelq::bundleload::import_complete_zelq(again_conn.get(), package, options_for(db), again.lines.sink());
    EXPECT_EQ(again.result.status, "success") << again.lines.text();
    EXPECT_FALSE(again.lines.contains(zelq::bundleload::INCOMPLETE_IMPORT_LINE));
    const database_state state = state_of(again_conn.get());
    EXPECT_EQ(state.samples, expected.samples);
    EXPECT_EQ(state.keys, expected.keys);
    EXPECT_EQ(state.aggregates, expected.aggregates);
    EXPECT_EQ(state.chunks, expected.chunks) << again.lines.text();
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptedImport, ::testing::ValuesIn(INTERRUPTIONS),
                         [](const ::testing::TestParamInfo<interruption>& info) { return info.param.name; });

// Writes the package of six_files() into `dir` and imports it cleanly through `conn`; its path.
std::string import_six_files(const TempDir& dir, PGconn* conn) {
    const std::string package = write_package(dir, "six.zip", six_files());
    import_run clean;
    run_import(conn, package, clean);
    EXPECT_EQ(clean.result.status, "success") << clean.lines.text();
    return package;
}

// A package imported, then its chunks left uncompressed (as an import ended during its compression
// leaves them): importing it again finds every file stored and still compresses what the clean
// import compressed.
TEST(ImportIntegrity, ACompletingImportCompressesWhatACleanImportCompresses) {
    TempDir dir;
    ScratchDatabase db;
    auto conn = db.connect();
    const std::string package = import_six_files(dir, conn.get());
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::string compressed = query_value(conn.get(), CHUNK_STATE_SQL);
    ASSERT_EQ(compressed, "6 chunks, compressed: 01-01 00,01-01 04,01-01 08,01-01 12,01-01 16,01-01 20");
    if (zelq::testing::real_timescaledb())
        exec(conn.get(), "SELECT decompress_chunk(c) FROM show_chunks('tsdata') c");
    else
        exec(conn.get(), "UPDATE _timescaledb_standin.chunk SET is_compressed = false");
    ASSERT_EQ(query_value(conn.get(), CHUNK_STATE_SQL), "6 chunks, compressed: ");

    import_run again;
    run_import(conn.get(), package, again);
    EXPECT_EQ(again.result.status, "success") << again.lines.text();
    EXPECT_TRUE(again.lines.contains("已导入过（跳过）: 6 个文件")) << again.lines.text();
    EXPECT_EQ(query_value(conn.get(), CHUNK_STATE_SQL), compressed) << again.lines.text();
}

// Key and indexes repaired, every file already stored: the aggregates that the interrupted run
// never refreshed are refreshed over the whole package anyway.
TEST(ImportIntegrity, AfterARepairTheAggregatesAreRefreshedEvenWhenNoFileIsLoaded) {
    TempDir dir;
    ScratchDatabase clean;
    auto clean_conn = clean.connect();
    const std::string package = import_six_files(dir, clean_conn.get());
    ASSERT_FALSE(::testing::Test::HasFailure());

    // As an import stopped during its key rebuild leaves it: every sample stored, no key or
    // index, the aggregates never refreshed.
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    exec(conn.get(),
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT to_timestamp(" + std::to_string(START) +
             " + f * 14400 + i * 60), 1 + i % 3, f * 1000 + i FROM generate_series(0, 5) f, generate_series(0, 239) i");
    exec(conn.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES (to_timestamp(" +
                         std::to_string(START + 2 * 14400 + 30) + "), 99, 7)");
    ASSERT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_hourly"), "0");
    import_run again;
    run_import(conn.get(), package, again);
    EXPECT_EQ(again.result.status, "success") << again.lines.text();
    EXPECT_TRUE(again.lines.contains("✓ tsdata 主键和索引已修复"));
    EXPECT_TRUE(again.lines.contains("已导入过（跳过）: 6 个文件")) << again.lines.text();
    EXPECT_TRUE(again.lines.contains("  ✓ 所有连续聚合视图刷新完成"));
    const database_state expected = state_of(clean_conn.get());
    const database_state state = state_of(conn.get());
    EXPECT_EQ(state.samples, expected.samples);
    EXPECT_EQ(state.keys, expected.keys);
    EXPECT_EQ(state.aggregates, expected.aggregates);
}

}  // namespace
