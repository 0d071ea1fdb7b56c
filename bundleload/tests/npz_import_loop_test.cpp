/*
 * Tests the loop that imports a list of npz files in one of two ways: one after another on the
 * caller's connection, or through a pool of workers that each open their own connection from
 * connection parameters. mixed_files builds five files a day apart, one empty and one not a zip
 * archive, so both paths must skip, fail and go on. In both paths the summary keeps its per-file
 * details in file order. pool_size chooses between the paths.
 */
#include "npz_import_loop.h"

#include "import_test_support.h"
#include "package_builder.h"
#include "test_server.h"

#include <gtest/gtest.h>

namespace {

using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::make_samples;
using zelq::bundleload::import_test::worker_params;
using zelq::bundleload::import_test::write_npz;
using zelq::bundleload::test::TempDir;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Five files of one 4-hour chunk each, the fourth damaged and the second empty.
std::vector<std::string> mixed_files(const TempDir& dir) {
    // File i starts i days after 2024-01-01 and holds 100 + i samples one minute apart, so the
    // three good files give 100 + 102 + 104 = 306 rows.
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        const std::string path =
            dir.file("chunk" + std::to_string(i) + "_2024010" + std::to_string(i + 1) + "_000000.npz");
        if (i == 1) {
            write_npz(path, {});
        } else if (i == 3) {
            zelq::bundleload::test::write_file(path, "this is not a zip archive");
        } else {
            write_npz(path, make_samples(1704067200.0 + 86400.0 * i, 100 + i, 60.0));
        }
        files.push_back(path);
    }
    return files;
}

// pool_size gives 0 when the request is 1 or less, when there are no connection parameters, or
// when there are fewer than two files. Otherwise it gives the smallest of the request, the file
// count and the cap: 4 workers for 2 files gives 2.
TEST(NpzImportLoop, PoolSizeRules) {
    const std::optional<zelq::connection_params> dsn = zelq::connection_params{};
    struct pool_case {
        int requested;
        std::size_t files;
        std::optional<zelq::connection_params> dsn;
        std::size_t expected;
    };
    const pool_case cases[] = {
        {1, 5, dsn, 0}, {0, 5, dsn, 0}, {-3, 5, dsn, 0}, {4, 5, std::nullopt, 0},
        {4, 1, dsn, 0}, {4, 0, dsn, 0}, {4, 2, dsn, 2},  {2, 9, dsn, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zelq::bundleload::pool_size(c.requested, c.files, c.dsn), c.expected)
            << c.requested << " " << c.files;
    }
    // The cap lies between 2 and 32, and a huge request over many files is clamped to it.
    const std::size_t cap = zelq::bundleload::max_import_workers();
    EXPECT_GE(cap, 2u);
    EXPECT_LE(cap, 32u);
    EXPECT_EQ(zelq::bundleload::pool_size(100000, 100000, dsn), cap);
}

TEST(NpzImportLoop, SequentialPathKeepsGoingPastEmptyAndDamagedFiles) {
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    const auto files = mixed_files(dir);
    zelq::bundleload::import_summary summary;
    LineRecorder lines;
    // With no connection parameters, the 4 requested workers are ignored and the loop runs
    // sequentially, so parallel_workers stays empty.
    zelq::bundleload::_import_npz_files(conn.get(), files, 50000, 4, std::nullopt, summary, lines.sink());

    EXPECT_EQ(summary.processed_files, 3);
    EXPECT_EQ(summary.total_rows, 100 + 102 + 104);
    ASSERT_EQ(summary.failed_files.size(), 1u);
    EXPECT_EQ(summary.failed_files[0].filename, "chunk3_20240104_000000.npz");
    ASSERT_EQ(summary.import_details.size(), 3u);
    EXPECT_EQ(summary.import_details[0].filename, "chunk0_20240101_000000.npz");
    // 100 samples one minute apart run from 00:00 to 01:39 UTC, reported in ISO form with +00:00.
    EXPECT_EQ(summary.import_details[0].first_timestamp, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(summary.import_details[0].last_timestamp, "2024-01-01T01:39:00+00:00");
    EXPECT_EQ(summary.import_details[2].filename, "chunk4_20240105_000000.npz");
    EXPECT_FALSE(summary.parallel_workers.has_value());
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "306");

    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all[0], "");
    EXPECT_EQ(all[1], "[1/5] 正在导入: chunk0_20240101_000000.npz");
    EXPECT_EQ(all[2].rfind("  ✓ 导入成功: 100 行，耗时 ", 0), 0u);
    EXPECT_EQ(all[5], "  ⚠ 文件为空，跳过");
    EXPECT_EQ(all[11], "  ✗ 导入失败: " + summary.failed_files[0].error);
}

TEST(NpzImportLoop, ParallelPathKeepsFileOrderAndOwnConnections) {
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    const auto files = mixed_files(dir);
    zelq::bundleload::import_summary summary;
    LineRecorder lines;
    // With a null connection and parameters for the scratch database, the loop runs 4 workers. The
    // only lines written are one start line and one end line; there are no per-file lines.
    zelq::bundleload::_import_npz_files(nullptr, files, 50000, 4, worker_params(db.name()), summary, lines.sink());
    EXPECT_EQ(summary.parallel_workers, 4);
    ASSERT_TRUE(summary.parallel_seconds.has_value());
    EXPECT_EQ(summary.processed_files, 3);
    ASSERT_EQ(summary.import_details.size(), 3u);
    EXPECT_EQ(summary.import_details[0].filename, "chunk0_20240101_000000.npz");
    EXPECT_EQ(summary.import_details[1].filename, "chunk2_20240103_000000.npz");
    EXPECT_EQ(summary.import_details[2].filename, "chunk4_20240105_000000.npz");
    ASSERT_EQ(summary.failed_files.size(), 1u);
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "306");
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "  并行导入：5 个文件 / 4 个连接（每个文件各占一个 chunk，无争用）");
    EXPECT_EQ(all[1].rfind("  并行导入完成：3/5 个文件成功，耗时 ", 0), 0u);
}

// Each worker keeps one connection for all the files it takes: a statement trigger notes the
// server process of every insert into tsdata.
TEST(NpzImportLoop, EachWorkerLoadsAllItsFilesOnOneConnection) {
    ScratchDatabase db;
    auto conn = db.connect();
    // The statement trigger logs the backend pid once per insert statement; RETURN NULL is ignored
    // for an AFTER statement trigger.
    zelq::testing::exec(conn.get(),
                        "CREATE TABLE loader_pids (pid integer);"
                        "CREATE FUNCTION note_loader() RETURNS trigger LANGUAGE plpgsql AS $$ "
                        "BEGIN INSERT INTO loader_pids VALUES (pg_backend_pid()); RETURN NULL; END $$;"
                        "CREATE TRIGGER note_loader AFTER INSERT ON tsdata FOR EACH STATEMENT "
                        "EXECUTE FUNCTION note_loader()");
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        const std::string path =
            dir.file("f" + std::to_string(i) + "_202401" + (i < 9 ? "0" : "") + std::to_string(i + 1) + "_000000.npz");
        write_npz(path, make_samples(1704067200.0 + 86400.0 * i, 50, 60.0));
        files.push_back(path);
    }
    zelq::bundleload::import_summary summary;
    LineRecorder lines;
    // Twelve files of 50 rows go to 3 workers. At most 3 distinct pids shows that connections are
    // reused across files, and at least 12 logged statements shows that every file inserted.
    zelq::bundleload::_import_npz_files(nullptr, files, 50000, 3, worker_params(db.name()), summary, lines.sink());
    EXPECT_EQ(summary.processed_files, 12) << lines.text();
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "600");
    EXPECT_LE(std::stoi(query_value(conn.get(), "SELECT count(DISTINCT pid) FROM loader_pids")), 3);
    EXPECT_GE(std::stoi(query_value(conn.get(), "SELECT count(*) FROM loader_pids")), 12);
}

// Both a wrong password and a host that does not resolve must fail every file, without the
// password appearing in any line or in the summary's JSON.
TEST(NpzImportLoop, WorkerConnectionFailureNeverShowsThePassword) {
    ScratchDatabase db;
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("f" + std::to_string(i) + ".npz");
        write_npz(path, make_samples(1704067200.0, 3, 1.0));
        files.push_back(path);
    }
    const std::string secret = "Wrong-Secret-Value-42";
    zelq::connection_params unknown_host = worker_params(db.name(), secret);
    // The .invalid top-level domain is reserved, so this name never resolves.
    unknown_host.host = "no-such-host.invalid";
    for (const zelq::connection_params& dsn : {worker_params(db.name(), secret), unknown_host}) {
        zelq::bundleload::import_summary summary;
        LineRecorder lines;
        zelq::bundleload::_import_npz_files(nullptr, files, 50000, 2, dsn, summary, lines.sink());
        ASSERT_EQ(summary.failed_files.size(), 2u);
        EXPECT_EQ(summary.processed_files, 0);
        EXPECT_FALSE(summary.failed_files[0].error.empty());
        EXPECT_EQ(lines.text().find(secret), std::string::npos);
        EXPECT_EQ(zelq::write_json_line(summary.to_json()).find(secret), std::string::npos);
    }
}

}  // namespace
