// Stopping an import through its cancel group while its pool is really at work.
#include "import_stop.h"
#include "package_import.h"

#include "bundlesave_module.h"
#include "export_pipeline.h"
#include "import_test_support.h"
#include "package_builder.h"
#include "pq_connect.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::tsdata_index_count;
using zelq::bundleload::test::TempDir;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// A package of 24,000 samples in twelve chunk files with its configuration: with four workers,
// each holding its file and the next one decoded ahead, every worker still gets a file.
std::string export_package(const std::string& folder) {
    zelq::bundlesave::initialize_module();
    ScratchDatabase source;
    auto conn = source.connect();
    exec(conn.get(), "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'm', '米')");
    exec(conn.get(),
         "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) VALUES (1, 'l', '长度', 1)");
    exec(conn.get(), "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'plc-1', 'opc')");
    exec(conn.get(),
         "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
         "SELECT k, 'tag ' || k, 1, 1, false FROM generate_series(1, 3) AS k");
    exec(conn.get(),
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2024-01-01 00:00:00+00' + "
         "make_interval(secs => k * 7.2), 1 + k % 3, k * 0.5 FROM generate_series(0, 23999) k");
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::parse_iso_form("2023-12-31T00:00:00+00:00"),
        zelq::parse_iso_form("2024-01-03T00:00:00+00:00"), folder, std::string("stop"), {}, [](const std::string&) {});
    EXPECT_EQ(exported.status, "success");
    return exported.final_zip_path;
}

// Polls until no session of `application` runs an insert into tsdata; false when one stays.
bool inserts_end(const std::string& application) {
    const zelq::PgConnPtr watcher = zelq::testing::connect_to("postgres");
    for (int attempt = 0; attempt < 3000; ++attempt) {
        const auto result = zelq::testing::exec_params(
            watcher.get(),
            "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 AND state = 'active' "
            "AND (query ILIKE 'COPY%' OR query ILIKE 'INSERT%')",
            {application});
        if (std::string(PQgetvalue(result.get(), 0, 0)) == "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Four workers each wait in the insert of their first file (another session holds tsdata in SHARE
// mode) when the group is severed: the workers' statements end while the lock is still held, the
// import begins no further file, brings back the key and indexes outside the group once the lock
// is gone, and says so; no session of the import is left.
TEST(ImportStop, SeveringMidPoolLeavesTsdataKeyedAndNoSessions) {
    TempDir folder;
    const std::string package = export_package(folder.path());
    ScratchDatabase target;
    const std::string application = "zelq_import_stop_" + std::to_string(::getpid());
    zelq::connection_params login = zelq::testing::login_for(target.name());
    login.extra.emplace_back("application_name", application);
    zelq::CancelGroup group;
    zelq::GroupConnection conn = zelq::open_connection(login, group);
    const zelq::PgConnPtr locker = target.connect();

    zelq::bundleload::package_import_options options;
    options.parallel_workers = 4;
    options.worker_params = login;
    options.cancel_group = &group;
    LineRecorder lines;
    const zelq::line_sink sink = lines.sink();
    // Just before the pool starts, tsdata is locked against inserts.
    const zelq::line_sink locking = [&](const std::string& line) {
        if (line.rfind("  并行导入：", 0) == 0) {
            exec(locker.get(), "BEGIN");
            exec(locker.get(), "LOCK TABLE tsdata IN SHARE MODE");
        }
        sink(line);
    };
    std::future<zelq::bundleload::complete_import_result> run = std::async(std::launch::async, [&] {
        return zelq::bundleload::import_complete_zelq(conn.get(), package, options, locking);
    });
    zelq::testing::ReleaseStalledRun release{group, locker.get()};

    ASSERT_TRUE(zelq::testing::wait_for_sessions(application, true, [](int waiting) { return waiting == 4; }))
        << lines.text();
    group.sever();
    // The workers' inserts end although the lock is still there (the repair may wait for it).
    EXPECT_TRUE(inserts_end(application));
    exec(locker.get(), "ROLLBACK");
    const zelq::bundleload::complete_import_result result = run.get();

    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.error.value_or(""), std::string("导入过程中发生错误: ") + zelq::CANCELLED_TEXT);
    EXPECT_EQ(result.stop_notice.value_or(""), zelq::bundleload::IMPORT_STOPPED_TEXT) << lines.text();
    EXPECT_EQ(lines.lines().back(), zelq::bundleload::IMPORT_STOPPED_TEXT);
    // The key and indexes are missing because this import was stopped, not an earlier one.
    EXPECT_TRUE(lines.contains(
        "⚠ 导入已停止，tsdata 缺少主键或索引: tsdata_pkey, idx_tsdata_latest, tsdata_time_stamp_idx，正在重建"))
        << lines.text();
    EXPECT_EQ(lines.text().find("上次导入"), std::string::npos) << lines.text();
    EXPECT_EQ(lines.text().find(zelq::bundleload::INCOMPLETE_IMPORT_LINE), std::string::npos);
    EXPECT_EQ(lines.text().find("并行导入完成"), std::string::npos);
    EXPECT_EQ(lines.text().find("刷新连续聚合视图"), std::string::npos);
    const zelq::PgConnPtr check = target.connect();
    EXPECT_EQ(query_value(check.get(), "SELECT count(*) FROM tsdata"), "0");
    EXPECT_EQ(tsdata_index_count(check.get()), "3");
    EXPECT_EQ(query_value(check.get(), "SELECT count(*) FROM pg_constraint WHERE conname = 'tsdata_pkey'"), "1");
    conn = {};
    EXPECT_TRUE(zelq::testing::wait_for_sessions(application, false, [](int sessions) { return sessions == 0; }));
}

// The repair after a stop brings back what is missing, or says that it could not.
TEST(ImportStop, RepairAfterAStopRestoresTheKeyOrReportsTheServerGone) {
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "ALTER TABLE tsdata DROP CONSTRAINT tsdata_pkey");
    exec(conn.get(), "DROP INDEX tsdata_time_stamp_idx");
    LineRecorder lines;
    EXPECT_TRUE(zelq::bundleload::restore_keys_after_stop(zelq::testing::login_for(db.name()), lines.sink()));
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    ASSERT_FALSE(lines.lines().empty());
    EXPECT_EQ(lines.lines().front(),
              "⚠ 导入已停止，tsdata 缺少主键或索引: tsdata_pkey, tsdata_time_stamp_idx，正在重建");

    zelq::connection_params gone = zelq::testing::login_for(db.name());
    gone.port = 1;  // nothing listens there
    LineRecorder failed;
    EXPECT_FALSE(zelq::bundleload::restore_keys_after_stop(gone, failed.sink()));
    EXPECT_NE(failed.text().find("✗ 重建索引异常: "), std::string::npos);
}

}  // namespace

namespace {

// A stop while the package is extracted ends the extraction at its next block: nothing of the
// package reaches the database, and the import says it was stopped.
TEST(ImportStop, AStopDuringTheExtractionEndsItThere) {
    TempDir folder;
    const std::string package = export_package(folder.path());
    ScratchDatabase target;
    zelq::CancelGroup group;
    zelq::GroupConnection conn = zelq::open_connection(zelq::testing::login_for(target.name()), group);
    zelq::bundleload::package_import_options options;
    options.cancel_group = &group;
    LineRecorder lines;
    const zelq::line_sink sink = lines.sink();
    const zelq::line_sink stopping = [&](const std::string& line) {
        sink(line);
        if (line.find("步骤1: 解压导出文件") != std::string::npos)
            group.cancel();
    };
    const auto result = zelq::bundleload::import_complete_zelq(conn.get(), package, options, stopping);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.error.value_or(""), std::string("导入过程中发生错误: ") + zelq::CANCELLED_TEXT);
    EXPECT_EQ(lines.text().find("解压完成"), std::string::npos) << lines.text();
    EXPECT_EQ(lines.lines().back(), zelq::bundleload::IMPORT_STOPPED_TEXT);
    conn = {};
    const zelq::PgConnPtr check = target.connect();
    EXPECT_EQ(query_value(check.get(), "SELECT count(*) FROM tags"), "0");
}

}  // namespace
