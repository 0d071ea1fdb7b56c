/*
 * Tests of dropping and rebuilding tsdata's primary key and two indexes, and of compressing its
 * chunks, each on a fresh scratch database. Calls run on the caller's connection or, given
 * worker_links, on extra worker connections, and the tests check that both give the same key,
 * counts, SQLSTATEs and report lines. Every report goes through a LineRecorder sink, and most
 * checks compare the exact lines or their prefixes, because elapsed times vary. HeldCompression
 * runs a compression on another thread while CompressionBlocker holds chosen chunks, which lets
 * the tests observe progress mid-run and end a session that is waiting on a lock.
 */
#include "index_maintenance.h"

#include "import_test_support.h"
#include "test_server.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using zelq::bundleload::import_test::CompressionBlocker;
using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::tsdata_index_count;
using zelq::bundleload::import_test::worker_params;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// One sample at each of `count` 4-hour chunks from 2024-01-01 00:00 UTC.
void fill_chunks(PGconn* conn, int count) {
    // Row k falls at 00:00 + 4k hours, each in its own 4-hour chunk; count 3 gives rows at 00:00,
    // 04:00 and 08:00, in chunks ending at 04:00, 08:00 and 12:00, while count 0 inserts nothing.
    exec(conn,
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2024-01-01 00:00+00' + "
         "make_interval(hours => 4 * k), 1, k FROM generate_series(0, " +
             std::to_string(count - 1) + ") AS k");
}

TEST(IndexMaintenance, StatementListsAreFixedAndPaired) {
    // Entry i pairs the drop statement with the create statement for the same key or index; the
    // drops use IF EXISTS, so repeating them does not fail.
    const std::pair<const char*, const char*> expected[] = {
        {"ALTER TABLE tsdata DROP CONSTRAINT IF EXISTS tsdata_pkey",
         "ALTER TABLE tsdata ADD CONSTRAINT tsdata_pkey PRIMARY KEY (tag_id, time_stamp)"},
        {"DROP INDEX IF EXISTS idx_tsdata_latest",
         "CREATE INDEX idx_tsdata_latest ON tsdata (tag_id, time_stamp DESC)"},
        {"DROP INDEX IF EXISTS tsdata_time_stamp_idx",
         "CREATE INDEX tsdata_time_stamp_idx ON tsdata (time_stamp DESC)"},
    };
    // Both DDL arrays are indexed from 0 to 2, so each must hold at least three entries in this
    // order.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zelq::bundleload::TSDATA_DROP_INDEX_DDL[i], expected[i].first);
        EXPECT_EQ(zelq::bundleload::TSDATA_INDEX_DDL[i], expected[i].second);
    }
}

TEST(IndexMaintenance, DropRemovesKeyAndIndexesAndRebuildRestoresThem) {
    ScratchDatabase db;
    auto conn = db.connect();
    // A fresh scratch database starts with the key and both indexes in place.
    ASSERT_EQ(tsdata_index_count(conn.get()), "3");

    LineRecorder drop_lines;
    // false means not quiet; with nothing in the way, all three drops succeed and only the summary
    // line is reported.
    const auto dropped = zelq::bundleload::drop_tsdata_indexes(conn.get(), false, drop_lines.sink());
    EXPECT_EQ(dropped.size(), 3u);
    EXPECT_EQ(drop_lines.lines(), std::vector<std::string>{"  已摘除 tsdata 索引 3 个（导入结束后会在压缩之后重建）"});
    EXPECT_EQ(tsdata_index_count(conn.get()), "0");

    // A second drop finds nothing and still succeeds.
    EXPECT_EQ(zelq::bundleload::drop_tsdata_indexes(conn.get(), false, drop_lines.sink()).size(), 3u);

    LineRecorder rebuild_lines;
    // Without worker links the rebuild runs on the caller's connection.
    const auto rebuilt = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), rebuild_lines.sink());
    EXPECT_EQ(rebuilt.rebuilt, 3);
    EXPECT_EQ(rebuilt.skipped, 0);
    EXPECT_TRUE(rebuilt.complete());
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    ASSERT_EQ(rebuild_lines.lines().size(), 1u);
    // rfind with position 0 tests for a prefix; the elapsed time after it varies between runs.
    EXPECT_EQ(rebuild_lines.lines()[0].rfind("  已重建 tsdata 索引 3 个（跳过 0 个），耗时 ", 0), 0u);
}

TEST(IndexMaintenance, RebuildOnCompleteTableSkipsAllThreeSilently) {
    ScratchDatabase db;
    auto conn = db.connect();
    LineRecorder lines;
    // Each of the three already exists, so each is counted as skipped, and the summary line is
    // still the only line.
    const auto summary = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink());
    EXPECT_EQ(summary.rebuilt, 0);
    EXPECT_EQ(summary.skipped, 3);
    EXPECT_TRUE(summary.complete());
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0].rfind("  已重建 tsdata 索引 0 个（跳过 3 个），耗时 ", 0), 0u);
    // The summary line ends with the seconds unit.
    EXPECT_EQ(lines.lines()[0].substr(lines.lines()[0].size() - 1), "s");
}

TEST(IndexMaintenance, DropWithDependentKeyWarnsUnlessQuiet) {
    ScratchDatabase db;
    auto conn = db.connect();
    // The foreign key depends on tsdata_pkey, so the key cannot be dropped and only the two
    // indexes go, giving 2.
    exec(conn.get(),
         "CREATE TABLE sample_ref (tag_id integer, time_stamp timestamptz, "
         "FOREIGN KEY (tag_id, time_stamp) REFERENCES tsdata (tag_id, time_stamp))");
    LineRecorder quiet;
    // Quiet (true) suppresses the warning about the refused drop; only the summary line remains.
    EXPECT_EQ(zelq::bundleload::drop_tsdata_indexes(conn.get(), true, quiet.sink()).size(), 2u);
    EXPECT_EQ(quiet.lines(), std::vector<std::string>{"  已摘除 tsdata 索引 2 个（导入结束后会在压缩之后重建）"});

    LineRecorder loud;
    // The two IF EXISTS index drops succeed again, so the count stays 2; not quiet, the refused
    // key drop is warned about before the summary line.
    EXPECT_EQ(zelq::bundleload::drop_tsdata_indexes(conn.get(), false, loud.sink()).size(), 2u);
    ASSERT_EQ(loud.lines().size(), 2u);
    EXPECT_EQ(loud.lines()[0].rfind("  ⚠ 摘除索引失败（已忽略）: ", 0), 0u);
    EXPECT_EQ(loud.lines()[1], "  已摘除 tsdata 索引 2 个（导入结束后会在压缩之后重建）");
}

TEST(IndexMaintenance, RebuildThatCannotAddTheKeyIsAnError) {
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    // Two rows with the same (tag_id, time_stamp) make the primary key impossible, while both
    // plain indexes can still be built.
    exec(conn.get(),
         "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES "
         "('2024-01-01 00:00+00', 1, 1), ('2024-01-01 00:00+00', 1, 2)");
    LineRecorder lines;
    const auto summary = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink());
    EXPECT_EQ(summary.rebuilt, 2);
    EXPECT_EQ(summary.skipped, 0);
    ASSERT_EQ(summary.errors.size(), 1u);
    EXPECT_FALSE(summary.complete());
    ASSERT_EQ(lines.lines().size(), 2u);
    // The error line comes first and the summary line second; the error's text is the one kept in
    // summary.errors.
    EXPECT_EQ(lines.lines()[0], "  ✗ 重建索引失败: " + summary.errors[0]);
    // The failed key leaves no constraint behind.
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM pg_constraint WHERE conname = 'tsdata_pkey'"), "0");
    EXPECT_EQ(summary.to_json().find("errors")->as_array().size(), 1u);
}

TEST(IndexMaintenance, ClosedConnectionIsRaised) {
    // A null connection is refused with ImportError by all three calls.
    EXPECT_THROW(zelq::bundleload::drop_tsdata_indexes(nullptr), zelq::bundleload::ImportError);
    EXPECT_THROW(zelq::bundleload::rebuild_tsdata_indexes(nullptr), zelq::bundleload::ImportError);
    EXPECT_THROW(zelq::bundleload::compress_all_tsdata_chunks(nullptr), zelq::bundleload::ImportError);
}

TEST(IndexMaintenance, CompressAllWithoutChunks) {
    ScratchDatabase db;
    auto conn = db.connect();
    LineRecorder lines;
    // With no chunks nothing runs: chunks_found is 0, seconds stays exactly 0.0 and only the
    // "nothing to compress" line is reported.
    const auto summary = zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink());
    EXPECT_EQ(summary.chunks_found, 0);
    EXPECT_EQ(summary.seconds, 0.0);
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"  没有需要压缩的 chunk"});
}

// The lines of compressing 45 chunks (progress every twenty) and no chunk left uncompressed.
void expect_all_45_compressed(PGconn* conn, const std::vector<std::string>& all) {
    // Start line, progress at 20 and 40, a final 45/45 for the remainder, then the completion line
    // with its time: five lines in all.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "  开始压缩 45 个 chunk ...");
    EXPECT_EQ(all[1], "    压缩进度 20/45");
    EXPECT_EQ(all[2], "    压缩进度 40/45");
    EXPECT_EQ(all[3], "    压缩进度 45/45");
    EXPECT_EQ(all[4].rfind("  压缩完成: 45/45，耗时 ", 0), 0u);
    EXPECT_EQ(query_value(conn,
                          "SELECT count(*) FROM timescaledb_information.chunks "
                          "WHERE hypertable_name = 'tsdata' AND NOT is_compressed"),
              "0");
}

TEST(IndexMaintenance, CompressAllReportsProgressEveryTwentyChunks) {
    ScratchDatabase db;
    auto conn = db.connect();
    fill_chunks(conn.get(), 45);
    LineRecorder lines;
    const auto summary = zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink());
    EXPECT_EQ(summary.chunks_found, 45);
    EXPECT_EQ(summary.chunks_compressed, 45);
    EXPECT_EQ(summary.chunks_failed, 0);
    expect_all_45_compressed(conn.get(), lines.lines());
    // A second run finds nothing left to do.
    EXPECT_EQ(zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink()).chunks_found, 0);
}

TEST(IndexMaintenance, CompressBeforeTimeTakesChunksEndingAtOrBefore) {
    ScratchDatabase db;
    auto conn = db.connect();
    // before = 08:00 takes the chunks ending at 04:00 and 08:00 (the end equal to before counts)
    // and leaves the one ending at 12:00, hence 2 found and 1 uncompressed.
    fill_chunks(conn.get(), 3);  // chunks end at 04:00, 08:00 and 12:00
    const zelq::DateTime before = zelq::parse_iso_form("2024-01-01T08:00:00+00:00");
    LineRecorder lines;
    const auto result = zelq::bundleload::compress_chunks_before_time(conn.get(), before, lines.sink());
    EXPECT_EQ(result.chunks_found, 2);
    EXPECT_EQ(result.chunks_compressed, 2);
    EXPECT_FALSE(result.error.has_value());
    ASSERT_EQ(result.compressed_chunks.size(), 2u);
    const auto all = lines.lines();
    // The lines are the found line, one ✓ line per compressed chunk in compressed_chunks order,
    // and the total line.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "    找到 2 个需要压缩的chunk");
    EXPECT_EQ(all[1], "    ✓ 压缩完成: " + result.compressed_chunks[0]);
    // Reported chunk names carry the _timescaledb_internal schema.
    EXPECT_EQ(result.compressed_chunks[0].rfind("_timescaledb_internal.", 0), 0u);
    EXPECT_EQ(all[3], "    总计压缩了 2/2 个chunk");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.chunks "
                          "WHERE hypertable_name = 'tsdata' AND NOT is_compressed"),
              "1");
}

TEST(IndexMaintenance, CompressBeforeTimeEarlierThanEveryChunk) {
    ScratchDatabase db;
    auto conn = db.connect();
    fill_chunks(conn.get(), 2);
    LineRecorder lines;
    // 23:00:00.25 on the day before lies before the earliest chunk end (04:00), so nothing
    // qualifies.
    const auto result = zelq::bundleload::compress_chunks_before_time(
        conn.get(), zelq::parse_iso_form("2023-12-31T23:00:00.250000+00:00"), lines.sink());
    EXPECT_EQ(result.chunks_found, 0);
    EXPECT_TRUE(result.compressed_chunks.empty());
    EXPECT_TRUE(result.failed_chunks.empty());
    EXPECT_FALSE(result.error.has_value());
    // The before_time in the message keeps its microseconds and is printed with a space between
    // date and time.
    EXPECT_EQ(lines.lines(),
              std::vector<std::string>{"    没有找到需要压缩的chunk (before_time: 2023-12-31 23:00:00.250000+00:00)"});
}

TEST(IndexMaintenance, CompressBeforeTimeKeepsQueryFailureInTheRecord) {
    LineRecorder lines;
    // Unlike the three calls above, this one does not throw on a null connection: the failure is
    // kept in result.error and reported as one line.
    const auto result = zelq::bundleload::compress_chunks_before_time(
        nullptr, zelq::parse_iso_form("2024-01-01T00:00:00"), lines.sink());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.chunks_found, 0);
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"    压缩查询失败: " + *result.error});
}

// The key's definition as the server prints it, or "" when tsdata has no key.
std::string key_definition(PGconn* conn) {
    // max folds the rows into one, and coalesce turns a missing key into "".
    return query_value(conn,
                       "SELECT coalesce(max(pg_get_constraintdef(oid)), '') FROM pg_constraint "
                       "WHERE conrelid = 'tsdata'::regclass AND conname = 'tsdata_pkey' AND contype = 'p'");
}

TEST(IndexMaintenance, RebuildOnWorkerConnectionsGivesTheSameKeyAndIndexes) {
    ScratchDatabase db;
    auto conn = db.connect();
    fill_chunks(conn.get(), 3);
    // The second field gives four connections for the rebuild.
    const zelq::bundleload::worker_links links{worker_params(db.name()), 4};
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    LineRecorder lines;
    const auto rebuilt = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink(), &links);
    EXPECT_EQ(rebuilt.rebuilt, 3);
    EXPECT_EQ(rebuilt.skipped, 0);
    EXPECT_TRUE(rebuilt.complete());
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    // The worker build yields the same key definition the caller's connection would.
    EXPECT_EQ(key_definition(conn.get()), "PRIMARY KEY (tag_id, time_stamp)");
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0].rfind("  已重建 tsdata 索引 3 个（跳过 0 个），耗时 ", 0), 0u);

    // Everything in place: all three skipped.
    const auto again = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink(), &links);
    EXPECT_EQ(again.rebuilt, 0);
    EXPECT_EQ(again.skipped, 3);

    // A unique index left without its constraint becomes the key.
    exec(conn.get(), "ALTER TABLE tsdata DROP CONSTRAINT tsdata_pkey");
    // A unique index named tsdata_pkey with no constraint; the next rebuild must turn it into the
    // primary key rather than fail on the name.
    exec(conn.get(), "CREATE UNIQUE INDEX tsdata_pkey ON tsdata (tag_id, time_stamp)");
    ASSERT_EQ(key_definition(conn.get()), "");
    const auto attached = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink(), &links);
    EXPECT_TRUE(attached.complete());
    EXPECT_EQ(key_definition(conn.get()), "PRIMARY KEY (tag_id, time_stamp)");
}

TEST(IndexMaintenance, RebuildOnWorkerConnectionsThatCannotAddTheKeyLeavesItMissing) {
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    exec(conn.get(),
         "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES "
         "('2024-01-01 00:00+00', 1, 1), ('2024-01-01 00:00+00', 1, 2)");
    // The duplicate rows make the key fail on the worker connections as well.
    const zelq::bundleload::worker_links links{worker_params(db.name()), 3};
    LineRecorder lines;
    const auto summary = zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink(), &links);
    EXPECT_EQ(summary.rebuilt, 2);
    ASSERT_EQ(summary.errors.size(), 1u);
    EXPECT_FALSE(summary.complete());
    ASSERT_EQ(lines.lines().size(), 2u);
    EXPECT_EQ(lines.lines()[0], "  ✗ 重建索引失败: " + summary.errors[0]);
    // The error names tsdata_pkey, so the failed build is identifiable.
    EXPECT_NE(summary.errors[0].find("tsdata_pkey"), std::string::npos) << summary.errors[0];
    // Missing as a whole, so the import knows the key is not there.
    EXPECT_EQ(key_definition(conn.get()), "");
    // No unique index of that name is left behind either, not only no constraint.
    EXPECT_EQ(query_value(conn.get(), "SELECT to_regclass('tsdata_pkey') IS NULL"), "t");
}

// The server's reason for refusing the key is kept as its SQLSTATE, on the caller's connection
// and on the workers' alike; only a unique violation counts as duplicate keys.
TEST(IndexMaintenance, TheKeysRefusalKeepsTheServersState) {
    // One refusal per row: how it is provoked, on how many worker connections (0: the caller's),
    // the SQLSTATE expected in key_sqlstate and how many build errors.
    struct refusal {
        const char* name;
        bool duplicates;  // else another session holds tsdata locked
        std::size_t workers;
        const char* sqlstate;
        std::size_t errors;
    };
    // 23505 is a unique violation and only the key fails; 55P03 (lock not available) makes all
    // three builds time out on the held lock.
    const refusal cases[] = {
        {"duplicates", true, 0, "23505", 1},
        {"duplicates on workers", true, 3, "23505", 1},
        {"lock", false, 0, "55P03", 3},
        {"lock on workers", false, 3, "55P03", 3},
    };
    for (const refusal& refused : cases) {
        SCOPED_TRACE(refused.name);
        ScratchDatabase db;
        auto conn = db.connect();
        zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
        exec(conn.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES ('2024-01-01 00:00+00', 1, 1)");
        if (refused.duplicates)
            exec(conn.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES ('2024-01-01 00:00+00', 1, 2)");
        const auto locker = db.connect();
        if (!refused.duplicates) {
            exec(locker.get(), "BEGIN");
            // ROW EXCLUSIVE conflicts with the SHARE lock CREATE INDEX takes, so every build waits
            // on this session.
            exec(locker.get(), "LOCK TABLE tsdata IN ROW EXCLUSIVE MODE");
        }
        zelq::bundleload::worker_links links{worker_params(db.name()), refused.workers};
        // Only the held lock is to time out: the real extension's three builds on workers can
        // wait on each other's chunk locks for longer than that on a loaded machine.
        if (!refused.duplicates) {
            // The timeout is set on the caller's connection and, through the options parameter, on
            // every worker connection.
            exec(conn.get(), "SET lock_timeout = '100ms'");
            links.params.extra.emplace_back("options", "-c lock_timeout=100ms");
        }
        const auto summary = zelq::bundleload::rebuild_tsdata_indexes(
            conn.get(), [](const std::string&) {}, refused.workers > 0 ? &links : nullptr);
        if (!refused.duplicates)
            exec(locker.get(), "ROLLBACK");
        EXPECT_EQ(summary.key_sqlstate, refused.sqlstate);
        // duplicate_keys is true only for 23505, not for a lock timeout.
        EXPECT_EQ(summary.duplicate_keys(), refused.duplicates);
        EXPECT_EQ(summary.errors.size(), refused.errors);
        EXPECT_EQ(key_definition(conn.get()), "");
    }
}

// A connection whose session was ended (it does not know yet): the first statement finds that
// out, nothing more is tried on it, and the loss is raised without a line. With workers whose
// connections cannot be opened, the caller's connection is the one their builds fall back on.
TEST(IndexMaintenance, RebuildOnALostConnectionTriesNoMoreAndSaysNothing) {
    for (const bool with_workers : {false, true}) {
        SCOPED_TRACE(with_workers ? "workers that cannot connect" : "no workers");
        ScratchDatabase db;
        auto conn = db.connect();
        zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
        const auto admin = db.connect();
        // The second argument makes the server wait up to 10 seconds for the session to end, so it
        // is gone before the rebuild starts.
        exec(admin.get(), "SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(conn.get())) + ", 10000)");
        zelq::bundleload::worker_links links{worker_params(db.name()), 3};
        // Worker connections cannot be opened, so their builds fall back on the caller's lost
        // connection.
        links.params.port = 1;  // nothing listens there
        LineRecorder lines;
        EXPECT_THROW(
            zelq::bundleload::rebuild_tsdata_indexes(conn.get(), lines.sink(), with_workers ? &links : nullptr),
            zelq::bundleload::ConnectionLostError);
        EXPECT_TRUE(lines.lines().empty()) << lines.text();
        // Checked from another session, since conn is gone; nothing was rebuilt.
        EXPECT_EQ(tsdata_index_count(admin.get()), "0");
    }
}

TEST(IndexMaintenance, CompressAllOnWorkerConnectionsReportsInChunkOrder) {
    ScratchDatabase db;
    auto conn = db.connect();
    fill_chunks(conn.get(), 45);
    const zelq::bundleload::worker_links links{worker_params(db.name()), 4};
    LineRecorder lines;
    const auto summary = zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink(), &links);
    EXPECT_EQ(summary.chunks_found, 45);
    EXPECT_EQ(summary.chunks_compressed, 45);
    // With four connections, the lines are the same and in the same order as on one.
    expect_all_45_compressed(conn.get(), lines.lines());
}

// The compression of 45 chunks running on `workers` connections (1: the caller's) while the
// chunks from position `first` are held. The blocker goes first, so that the run can end.
struct HeldCompression {
    // Members are built in declaration order, with the blocker last; destroyed in reverse, the
    // blocker releases its locks before run's future waits for the task, so a failing test cannot
    // leave the destructor waiting forever.
    HeldCompression(std::size_t workers, int first, int count)
        : conn(db.connect()), links{worker_params(db.name()), workers}, blocker(db.connect()) {
        fill_chunks(conn.get(), 45);
        blocker.hold(first, count);
        // Started only after the hold, so the run is sure to reach the held chunks; the task uses
        // conn, lines and links through this.
        run = std::async(std::launch::async, [this, workers] {
            zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink(), workers > 1 ? &links : nullptr);
        });
    }

    ScratchDatabase db;
    zelq::PgConnPtr conn;
    const zelq::bundleload::worker_links links;
    LineRecorder lines;
    std::future<void> run;
    CompressionBlocker blocker;
};

// Each progress line comes as soon as its chunks are compressed, not when the last one is: with
// chunk 30 held, "20/45" is there and "40/45" is not, on one connection and on four.
TEST(IndexMaintenance, CompressionProgressComesAsTheChunksAreDone) {
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(std::to_string(workers) + " connections");
        HeldCompression compression(workers, 30, 1);
        // Chunk 30 (the 31st) is held, so 30 chunks can finish, 20/45 must come and 40/45 cannot;
        // on four connections too, progress is reported in chunk order.
        const bool twenty_while_held = compression.lines.wait_for("    压缩进度 20/45");
        const bool forty_while_held = compression.lines.contains("    压缩进度 40/45");
        compression.blocker.release();
        // get waits for the run to end and rethrows whatever it threw.
        compression.run.get();
        EXPECT_TRUE(twenty_while_held) << compression.lines.text();
        EXPECT_FALSE(forty_while_held) << compression.lines.text();
        expect_all_45_compressed(compression.conn.get(), compression.lines.lines());
    }
}

// The compression of chunks 3 onwards waits (one per connection) when the session of one of them
// is ended: no further chunk is begun, no chunk's failure is printed, and the loss is raised.
TEST(IndexMaintenance, CompressionOnALostConnectionBeginsNoFurtherChunk) {
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(std::to_string(workers) + " connections");
        // One chunk per connection is held, so every connection ends up waiting: with 4
        // connections, chunks 3 to 6.
        const int held = static_cast<int>(workers);
        HeldCompression compression(workers, 3, held);
        const ScratchDatabase& db = compression.db;
        CompressionBlocker& blocker = compression.blocker;
        LineRecorder& lines = compression.lines;
        auto& run = compression.run;
        const auto admin = db.connect();
        // Polls every 20 ms for up to 3000 tries (about 60 seconds) until all the held
        // connections, not counting the blocker, are waiting on a lock.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (zelq::bundleload::import_test::sessions_waiting_for_lock(admin.get(), db.name(), blocker.pid()) == held)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Ends the waiting session with the lowest pid and waits up to 30 seconds for it to go.
        zelq::testing::exec_params(admin.get(),
                                   "SELECT pg_terminate_backend(min(pid), 30000) FROM pg_stat_activity "
                                   "WHERE datname = $1 AND wait_event_type = 'Lock'",
                                   {db.name()});
        blocker.release();
        EXPECT_THROW(run.get(), zelq::bundleload::ConnectionLostError);
        // Fewer than 20 chunks were done, so no progress line, and no failure line for the lost
        // chunk.
        EXPECT_EQ(lines.lines(), std::vector<std::string>{"  开始压缩 45 个 chunk ..."});
        // No chunk from position 3 + held onward was compressed: with one connection, from 16:00;
        // with four, from 04:00 on the day after.
        EXPECT_EQ(query_value(admin.get(),
                              "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata' "
                              "AND is_compressed AND range_start >= '2024-01-01 00:00+00'::timestamptz + "
                              "make_interval(hours => 4 * " +
                                  std::to_string(3 + held) + ")"),
                  "0");
    }
}

// Where the server keeps TimescaleDB's catalog, a chunk compressed before that has received rows
// since (status bit 8) is compressed again with the never compressed ones. On the real
// extension a row inserted into a compressed chunk makes it so; the stand-in has no such
// catalog: the test gives it one of that shape.
TEST(IndexMaintenance, PartiallyCompressedChunksAreCompressedAgain) {
    ScratchDatabase db;
    auto conn = db.connect();
    fill_chunks(conn.get(), 3);
    LineRecorder lines;
    // First all three chunks are compressed, each reaching status 1.
    ASSERT_EQ(zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink()).chunks_compressed, 3);
    const bool real = zelq::testing::real_timescaledb();
    if (real) {
        // A row in the 04:00 chunk, already compressed, sets bit 8 there, giving statuses 1, 9, 1.
        exec(conn.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) VALUES ('2024-01-01 05:00+00', 2, 1)");
        EXPECT_EQ(query_value(conn.get(),
                              "SELECT string_agg(ch.status::text, ',' ORDER BY c.range_start) "
                              "FROM timescaledb_information.chunks c JOIN _timescaledb_catalog.chunk ch "
                              "ON ch.schema_name = c.chunk_schema AND ch.table_name = c.chunk_name "
                              "WHERE c.hypertable_name = 'tsdata'"),
                  "1,9,1");
    } else {
        exec(conn.get(),
             "CREATE SCHEMA _timescaledb_catalog;"
             "CREATE TABLE _timescaledb_catalog.chunk AS SELECT chunk_schema::name AS schema_name, "
             "chunk_name::name AS table_name, CASE WHEN range_start = '2024-01-01 04:00+00' THEN 9 ELSE 1 END "
             "AS status FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'");
    }
    const auto summary = zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink());
    // Only the chunk with bit 8 is taken again.
    EXPECT_EQ(summary.chunks_found, 1);
    EXPECT_EQ(summary.chunks_compressed, 1);
    EXPECT_EQ(summary.chunks_failed, 0);
    if (real)
        EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "4");
    else
        exec(conn.get(), "DROP SCHEMA _timescaledb_catalog CASCADE");
    // Nothing is left to compress afterwards.
    EXPECT_EQ(zelq::bundleload::compress_all_tsdata_chunks(conn.get(), lines.sink()).chunks_found, 0);
}

}  // namespace
