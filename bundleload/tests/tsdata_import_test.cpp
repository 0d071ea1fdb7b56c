/*
 * Tests the import of sample files into the tsdata table, from pure helpers to full imports
 * against a scratch database. The pure helpers are the sort key taken from a file name, the
 * refresh windows widened to whole buckets, and the refresh batch sizes. The full imports run
 * import_tsdata_from_npz and check the rows, the three indexes, the primary key, compression, the
 * continuous aggregates and the printed lines. Each test makes its own ScratchDatabase and
 * TempDir, so tests share no state. The digest and lock helpers let a run with one worker be
 * compared with a run on several, or held at the refresh step.
 */
#include "tsdata_import.h"

#include "binary_insert.h"
#include "import_errors.h"
#include "import_stop.h"
#include "import_test_support.h"
#include "index_maintenance.h"
#include "package_builder.h"
#include "pq_connect.h"
#include "test_server.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace {

using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::make_samples;
using zelq::bundleload::import_test::tsdata_index_count;
using zelq::bundleload::import_test::worker_params;
using zelq::bundleload::import_test::write_npz;
using zelq::bundleload::test::TempDir;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Reads the refresh_log table, which exists only when real_timescaledb() is false, as one string
// of "view start end" entries at minute precision. The entries are joined by ';' in call order
// (id), so a test can compare the windows asked of each aggregate with one literal.
const char* const REFRESH_LOG_SQL =
    "SELECT string_agg(continuous_aggregate || ' ' || to_char(window_start AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') "
    "|| ' ' || to_char(window_end AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI'), ';' ORDER BY id) "
    "FROM _timescaledb_standin.refresh_log";

// The key is the leftmost run of 8 digits, '_', 6 digits, and the base name when no such run
// exists. Chunk3, chunk1 and hyper: the stamp is found in a full path and after a prefix of
// several underscores. a_20240101_1200000_...: the first 14 characters of the longer run already
// match, so the 7th time digit is ignored and the later stamp never counts. 2024010_000000: the
// date has only 7 digits, so the whole base name is the key.
TEST(TsdataImport, SortKeyIsTheLeftmostStampOrTheBaseName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/x/tsdata/chunk3_20240103_000000.npz", "20240103_000000"},
        {"chunk1_20240101_000000.npz", "20240101_000000"},
        {"/tmp/x/extra.npz", "extra.npz"},
        {"a_20240101_1200000_20240102_000000.npz", "20240101_120000"},
        {"_hyper_1_2_chunk_20250724_080000.npz", "20250724_080000"},
        {"2024010_000000.npz", "2024010_000000.npz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelq::bundleload::extract_timestamp_from_filename(c.first), c.second) << c.first;
}

// The windows are widened by one hour on each side, then floored and ceiled to the bucket.
// Example: earliest 10:30:15.5 minus 1 h is 09:30:15.5, which floors to 09:30 for minutes and
// 09:00 for hours. Latest 10:30:45 plus 1 h is 11:30:45, which ceils to 11:31 and 12:00. The last
// case checks that flooring before 1970 goes downward: 22:59:59.5 becomes 22:59.
TEST(TsdataImport, RefreshWindowsCoverWholeBucketsOfEachAggregate) {
    struct window_case {
        const char* earliest;
        const char* latest;
        const char* expected[3][2];
    };
    const window_case cases[] = {
        {"2024-01-01T00:00:00+00:00",
         "2024-01-01T05:00:00+00:00",
         {{"2023-12-31 23:00:00+00:00", "2024-01-01 06:00:00+00:00"},
          {"2023-12-31 23:00:00+00:00", "2024-01-01 06:00:00+00:00"},
          {"2023-12-31 00:00:00+00:00", "2024-01-02 00:00:00+00:00"}}},
        {"2024-01-01T10:30:15.500000+00:00",
         "2024-01-01T10:30:45+00:00",
         {{"2024-01-01 09:30:00+00:00", "2024-01-01 11:31:00+00:00"},
          {"2024-01-01 09:00:00+00:00", "2024-01-01 12:00:00+00:00"},
          {"2024-01-01 00:00:00+00:00", "2024-01-02 00:00:00+00:00"}}},
        {"1969-12-31T23:59:59.500000+00:00",
         "1969-12-31T23:59:59.500000+00:00",
         {{"1969-12-31 22:59:00+00:00", "1970-01-01 01:00:00+00:00"},
          {"1969-12-31 22:00:00+00:00", "1970-01-01 01:00:00+00:00"},
          {"1969-12-31 00:00:00+00:00", "1970-01-02 00:00:00+00:00"}}},
    };
    // aggregate_refresh_windows must return the three views in this order, minutely first; the
    // loop indexes expected[i] by position.
    const char* views[] = {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"};
    for (const auto& c : cases) {
        const auto windows = zelq::bundleload::aggregate_refresh_windows(zelq::parse_iso_form(c.earliest),
                                                                         zelq::parse_iso_form(c.latest));
        ASSERT_EQ(windows.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(windows[i].view, views[i]);
            EXPECT_EQ(zelq::display_form(windows[i].start), c.expected[i][0]) << c.earliest << " " << views[i];
            EXPECT_EQ(zelq::display_form(windows[i].end), c.expected[i][1]) << c.latest << " " << views[i];
        }
    }
}

// A refresh batch holds about 20,000 groups of bucket and tag, within one bucket and the
// aggregate's most (a day of minutes, a week of hours, ten days).
TEST(TsdataImport, RefreshBatchesHoldAboutTwentyThousandGroups) {
    // rows_per_second and tags are the two estimates a batch size is built from; zero means
    // unknown.
    struct batch_case {
        const char* shape;
        double rows_per_second;
        std::int64_t tags;
        std::int64_t minutely, hourly, daily;
    };
    // The expected counts work out as follows. Groups per bucket are the lesser of tags and rows
    // per bucket, or whichever is known. The batch is 20,000 divided by that, rounded down, then
    // kept between 1 and the cap. Example "24 chunks": 1e7/345600 ≈ 28.9 rows/s gives 1,736 rows a
    // minute, so 1,000 groups and 20 buckets; daily is also 20 but capped at 10. "Tags unknown":
    // 20000/1736 gives 11. "Nothing known": every view gets its cap, 1440/168/10.
    const batch_case cases[] = {
        {"a year of 20 tags a minute", 20.0 / 60, 20, 1000, 168, 10},
        {"24 chunks of 10 million samples, 1,000 tags", 1e7 / (24 * 4 * 3600), 1000, 20, 20, 10},
        {"1,000 tags once an hour", 1000.0 / 3600, 1000, 1200, 20, 10},
        {"tags unknown", 1e7 / (24 * 4 * 3600), 0, 11, 1, 1},
        {"more tags in a bucket than a batch holds", 1e6, 100000, 1, 1, 1},
        {"no samples counted", 0, 20, 1000, 168, 10},
        {"nothing known", 0, 0, 1440, 168, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zelq::bundleload::refresh_batch_buckets(60, c.rows_per_second, c.tags), c.minutely) << c.shape;
        EXPECT_EQ(zelq::bundleload::refresh_batch_buckets(3600, c.rows_per_second, c.tags), c.hourly) << c.shape;
        EXPECT_EQ(zelq::bundleload::refresh_batch_buckets(86400, c.rows_per_second, c.tags), c.daily) << c.shape;
    }
}

// A short import: files in stamp order, indexes rebuilt, and every aggregate refreshed over
// whole buckets (the daily one too).
TEST(TsdataImport, ShortImportSortsRebuildsAndRefreshesEveryAggregate) {
    // A fresh database per test keeps the refresh_log and row counts of other tests out of the
    // checks.
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    const std::string chunk3 = dir.file("chunk3_20240101_040000.npz");
    const std::string chunk1 = dir.file("chunk1_20240101_000000.npz");
    const std::string extra = dir.file("extra.npz");
    // The files are passed out of stamp order (chunk3 before chunk1), so the sort must reorder
    // them. 30 + 60 + 1 samples give the 91 rows checked below.
    write_npz(chunk3, make_samples(1704067200.0 + 4 * 3600, 30, 60.0));  // 04:00 - 04:29
    write_npz(chunk1, make_samples(1704067200.0, 60, 60.0));             // 00:00 - 00:59
    write_npz(extra, make_samples(1704067200.0 + 5 * 3600, 1, 1.0));     // 05:00
    // The indexes are dropped first so that the rebuild flag (true below) has something to
    // restore; the count of 3 afterwards shows the rebuild.
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    ASSERT_EQ(tsdata_index_count(conn.get()), "0");

    LineRecorder lines;
    // Arguments, as the tests use them: files, the 50000 passed by every test, rebuild indexes,
    // the worker count, no worker connection parameters, and the line sink.
    const auto summary = zelq::bundleload::import_tsdata_from_npz(conn.get(), {chunk3, chunk1, extra}, 50000, true, 1,
                                                                  std::nullopt, lines.sink());
    EXPECT_EQ(summary.total_files, 3);
    EXPECT_EQ(summary.processed_files, 3);
    EXPECT_EQ(summary.total_rows, 91);
    ASSERT_EQ(summary.import_details.size(), 3u);
    // Digits sort before letters, so "extra.npz", whose key is its whole name, lands last.
    EXPECT_EQ(summary.import_details[0].filename, "chunk1_20240101_000000.npz");
    EXPECT_EQ(summary.import_details[2].filename, "extra.npz");
    ASSERT_TRUE(summary.end_time.has_value());
    ASSERT_TRUE(summary.compress.has_value());
    ASSERT_TRUE(summary.indexes.has_value());
    ASSERT_NE(summary.indexes->record(), nullptr);
    EXPECT_EQ(summary.indexes->record()->rebuilt, 3);
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "91");

    EXPECT_TRUE(lines.contains("  1. chunk1_20240101_000000.npz (时间戳: 20240101_000000)"));
    EXPECT_TRUE(lines.contains("  2. chunk3_20240101_040000.npz (时间戳: 20240101_040000)"));
    EXPECT_TRUE(lines.contains("  3. extra.npz (时间戳: extra.npz)"));
    EXPECT_TRUE(lines.contains("成功处理: 3/3 个文件"));
    EXPECT_TRUE(lines.contains("总导入行数: 91"));
    // The computed range spans the first and last sample, 00:00 to 05:00; the executed range is
    // one hour wider on each side.
    EXPECT_TRUE(lines.contains("  计算刷新范围: 2024-01-01 00:00:00+00:00 -> 2024-01-01 05:00:00+00:00"));
    EXPECT_TRUE(lines.contains("  实际执行范围: 2023-12-31 23:00:00+00:00 -> 2024-01-01 06:00:00+00:00 (放宽1小时)"));
    EXPECT_TRUE(lines.contains("  ✓ tsdata_daily 刷新完成"));
    EXPECT_TRUE(lines.contains("  ✓ 所有连续聚合视图刷新完成"));
    EXPECT_FALSE(lines.contains_fragment("连续聚合刷新警告"));

    // The refresh calls are recorded only by the stand-in.
    if (!zelq::testing::real_timescaledb()) {
        // The daily window covers two whole days, 2023-12-31 to 2024-01-02, although every sample
        // lies on 2024-01-01.
        EXPECT_EQ(query_value(conn.get(), REFRESH_LOG_SQL),
                  "tsdata_minutely 2023-12-31 23:00 2024-01-01 06:00;"
                  "tsdata_hourly 2023-12-31 23:00 2024-01-01 06:00;"
                  "tsdata_daily 2023-12-31 00:00 2024-01-02 00:00");
    }
    // Three rows means three (day, tag) groups, all in the single day bucket the samples fall in.
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata_daily"), "3");
}

// A missing file and an empty file: only the missing one counts as failed, yet neither counts as
// processed. With nothing processed the refresh and compression are skipped, but the indexes still
// come back.
TEST(TsdataImport, NothingImportedStillRebuildsAndSkipsRefresh) {
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    const std::string empty = dir.file("empty_20240101_000000.npz");
    write_npz(empty, {});
    // The path is never written, so opening it fails.
    const std::string missing = dir.file("missing_20240102_000000.npz");
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    LineRecorder lines;
    const auto summary = zelq::bundleload::import_tsdata_from_npz(conn.get(), {missing, empty}, 50000, true, 1,
                                                                  std::nullopt, lines.sink());
    EXPECT_EQ(summary.processed_files, 0);
    EXPECT_EQ(summary.failed_files.size(), 1u);
    EXPECT_FALSE(summary.compress.has_value());
    ASSERT_TRUE(summary.indexes.has_value());
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    EXPECT_TRUE(lines.contains("成功处理: 0/2 个文件"));
    EXPECT_TRUE(lines.contains("  跳过聚合刷新（没有成功导入的文件）"));
    // An absent compress result is left out of the JSON entirely rather than written as null.
    EXPECT_FALSE(summary.to_json().contains("compress"));
}

// Seven files listed newest first: the order listing prints only the first five after sorting,
// then one line for the rest.
TEST(TsdataImport, ManyFilesShowFiveOrderLines) {
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    std::vector<std::string> files;
    // i counts down, so files holds c7 … c1 and the summary must reverse them to put c1 first.
    for (int i = 7; i >= 1; --i) {
        const std::string path = dir.file("c" + std::to_string(i) + "_2024010" + std::to_string(i) + "_000000.npz");
        write_npz(path, make_samples(1704067200.0 + 86400.0 * (i - 1), 2, 1.0));
        files.push_back(path);
    }
    LineRecorder lines;
    const auto summary =
        zelq::bundleload::import_tsdata_from_npz(conn.get(), files, 50000, false, 1, std::nullopt, lines.sink());
    // With the rebuild flag false no index step runs and summary.indexes stays empty.
    EXPECT_FALSE(summary.indexes.has_value());
    EXPECT_TRUE(lines.contains("  5. c5_20240105_000000.npz (时间戳: 20240105_000000)"));
    EXPECT_TRUE(lines.contains("  ... 还有 2 个文件"));
    EXPECT_FALSE(lines.contains_fragment("  6. "));
    EXPECT_EQ(summary.import_details.front().filename, "c1_20240101_000000.npz");
}

// A failure that ends the file loop (here a sample far beyond year 9999 that the server
// stores but the summary cannot write) still brings the key and indexes back.
TEST(TsdataImport, IndexesComeBackWhenTheLoopFails) {
    ScratchDatabase db;
    auto conn = db.connect();
    TempDir dir;
    const std::string far = dir.file("far_20240101_000000.npz");
    zelq::streamrail::SampleArray samples;
    // One sample at 3.0e11 seconds since 1970, tag 1, value 1.0.
    samples.push_back(3.0e11, 1, 1.0);
    write_npz(far, samples);
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    LineRecorder lines;
    // The exception leaves the import; the checks below show the index rebuild ran on the way out.
    EXPECT_ANY_THROW(
        zelq::bundleload::import_tsdata_from_npz(conn.get(), {far}, 50000, true, 1, std::nullopt, lines.sink()));
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
    // The rebuild line is printed on the failing path too, so an operator sees the indexes
    // restored.
    EXPECT_TRUE(lines.contains_fragment("  已重建 tsdata 索引 3 个"));
}

// The lines of an import without those that only say how long something took, and without the
// file loop's own lines and blank lines (the pool reports its files in a summary instead).
std::vector<std::string> lines_without_timing(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        // A line is dropped if it is blank, holds the elapsed-time word, or starts with the
        // parallel-import prefix or '['. These are the lines whose text differs between one worker
        // and a pool.
        if (!line.empty() && line.find("耗时") == std::string::npos && line.rfind("  并行导入", 0) != 0 &&
            line.rfind("[", 0) != 0)
            kept.push_back(line);
    }
    return kept;
}

// Digest of a table's rows in a fixed order.
std::string table_digest(PGconn* conn, const std::string& table, const std::string& order) {
    // coalesce gives an empty table the digest of '' instead of NULL, so two empty tables still
    // compare equal. `order` must name columns of `table`, since it is pasted into the SQL.
    return query_value(
        conn, "SELECT md5(coalesce(string_agg(t::text, ';' ORDER BY " + order + "), '')) FROM " + table + " t");
}

// Digest of an aggregate's rows; the average to 4 digits, since the sum behind it depends on
// the order in which the server meets the samples.
std::string aggregate_digest(PGconn* conn, const std::string& view, const std::string& bucket) {
    // Two runs with one worker and with several can add the samples in different orders, so the
    // raw floating sum may differ in its last digits. The 4-digit round hides that while the other
    // columns must match exactly.
    return query_value(conn, "SELECT md5(coalesce(string_agg(concat_ws(',', " + bucket +
                                 ", tag_id, first_value, round(avg_value::numeric, 4), max_value, min_value), ';' "
                                 "ORDER BY " +
                                 bucket + ", tag_id), '')) FROM " + view);
}

// Imports `files` into `db` as a package import's bulk load does: key and indexes dropped first.
zelq::bundleload::import_summary bulk_import(const ScratchDatabase& db, PGconn* conn,
                                             const std::vector<std::string>& files, int workers, LineRecorder& lines) {
    // The second argument true also drops the primary key; bulk_import's callers check it is
    // restored.
    zelq::bundleload::drop_tsdata_indexes(conn, true, [](const std::string&) {});
    // worker_params gives the pool what it needs to open its own connections to the same database.
    return zelq::bundleload::import_tsdata_from_npz(conn, files, 50000, true, workers, worker_params(db.name()),
                                                    lines.sink());
}

// The same files imported with one worker and with several (whose key, indexes, compression
// and aggregate refresh then run on the workers' connections): the same rows, aggregates,
// key, and lines in the same order.
TEST(TsdataImport, SeveralWorkersStoreAndPrintWhatOneDoes) {
    TempDir dir;
    std::vector<std::string> files;
    // File stamps are days 01 to 04 while the data sits at 4-hour offsets on 2024-01-01; only the
    // stamp order matters here, and it follows the chunk order.
    for (int chunk = 0; chunk < 4; ++chunk) {
        const std::string path =
            dir.file("c" + std::to_string(chunk) + "_2024010" + std::to_string(chunk + 1) + "_000000.npz");
        // Two hours in each of four 4-hour chunks, 3 tags.
        write_npz(path, make_samples(1704067200.0 + 4 * 3600.0 * chunk, 240, 30.0));
        files.push_back(path);
    }
    struct outcome {
        std::vector<std::string> lines;
        std::string rows, minutely, hourly, daily, key, windows;
        std::int64_t total_rows = 0;
    };
    std::vector<outcome> outcomes;
    // Each run gets a new ScratchDatabase, so its refresh_log holds only that run's calls.
    for (const int workers : {1, 3}) {
        ScratchDatabase db;
        auto conn = db.connect();
        LineRecorder lines;
        const auto summary = bulk_import(db, conn.get(), files, workers, lines);
        ASSERT_EQ(summary.processed_files, 4) << lines.text();
        ASSERT_NE(summary.indexes->record(), nullptr);
        EXPECT_TRUE(summary.indexes->record()->complete()) << lines.text();
        EXPECT_FALSE(lines.contains_fragment("警告")) << lines.text();
        outcome got;
        got.lines = lines_without_timing(lines.lines());
        got.total_rows = summary.total_rows;
        got.rows = table_digest(conn.get(), "tsdata", "time_stamp, tag_id");
        got.minutely = aggregate_digest(conn.get(), "tsdata_minutely", "bucket_minute");
        got.hourly = aggregate_digest(conn.get(), "tsdata_hourly", "bucket_hour");
        got.daily = aggregate_digest(conn.get(), "tsdata_daily", "bucket_day");
        // Read as text so the column order of the restored key, (tag_id, time_stamp), is checked
        // too.
        got.key = query_value(conn.get(),
                              "SELECT pg_get_constraintdef(oid) FROM pg_constraint "
                              "WHERE conrelid = 'tsdata'::regclass AND conname = 'tsdata_pkey' AND contype = 'p'");
        EXPECT_EQ(tsdata_index_count(conn.get()), "3");
        // No uncompressed chunk left means compression reached every chunk the import created.
        EXPECT_EQ(query_value(conn.get(),
                              "SELECT count(*) FROM timescaledb_information.chunks "
                              "WHERE hypertable_name = 'tsdata' AND NOT is_compressed"),
                  "0");
        // The window runs from 23:00 on Dec 31 to 15:00 on Jan 1 (data 00:00 to 13:59:30, widened
        // one hour). That spans two daily buckets, so daily has 2 pieces, while minutes and hours
        // give each of the 3 workers two pieces, 6 in all.
        if (workers > 1 && !zelq::testing::real_timescaledb()) {
            // Each aggregate's window was refreshed in bucket-aligned pieces (two per worker
            // where it has the buckets) that join without gap or overlap into the window of the
            // one-worker run.
            EXPECT_EQ(query_value(conn.get(),
                                  "SELECT string_agg(continuous_aggregate || ' ' || pieces || ' ' || joined, ';' "
                                  "ORDER BY continuous_aggregate) FROM ("
                                  "SELECT continuous_aggregate, count(*) AS pieces, "
                                  "bool_and(window_start = coalesce(previous_end, window_start)) AS joined FROM ("
                                  "SELECT continuous_aggregate, window_start, lag(window_end) OVER "
                                  "(PARTITION BY continuous_aggregate ORDER BY window_start) AS previous_end "
                                  "FROM _timescaledb_standin.refresh_log) calls GROUP BY 1) views"),
                      "tsdata_daily 2 true;tsdata_hourly 6 true;tsdata_minutely 6 true");
        }
        // min start and max end per view; equal strings for both runs show the pieces cover the
        // same overall window.
        if (!zelq::testing::real_timescaledb()) {
            got.windows =
                query_value(conn.get(),
                            "SELECT string_agg(view || ' ' || first_start || ' ' || last_end, ';' ORDER BY view) FROM ("
                            "SELECT continuous_aggregate AS view, "
                            "to_char(min(window_start) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') AS first_start, "
                            "to_char(max(window_end) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') AS last_end "
                            "FROM _timescaledb_standin.refresh_log GROUP BY 1) windows");
        }
        outcomes.push_back(std::move(got));
    }
    // The filtered lines must match line for line, so the pool prints the same messages in the
    // same order as one worker.
    EXPECT_EQ(outcomes[1].lines, outcomes[0].lines);
    EXPECT_EQ(outcomes[1].total_rows, 960);
    EXPECT_EQ(outcomes[1].rows, outcomes[0].rows);
    EXPECT_EQ(outcomes[1].minutely, outcomes[0].minutely);
    EXPECT_EQ(outcomes[1].hourly, outcomes[0].hourly);
    EXPECT_EQ(outcomes[1].daily, outcomes[0].daily);
    // The one-worker run is checked through the equality on the next line.
    EXPECT_EQ(outcomes[1].key, "PRIMARY KEY (tag_id, time_stamp)");
    EXPECT_EQ(outcomes[0].key, outcomes[1].key);
    EXPECT_EQ(outcomes[1].windows, outcomes[0].windows);
}

// The chunks a load needs are created beforehand, each in a short transaction, and leave no
// sample behind; an instant that a chunk already covers is left alone.
TEST(TsdataImport, PlannedChunksAreCreatedWithoutLeavingSamples) {
    ScratchDatabase db;
    auto conn = db.connect();
    // This row's chunk (2024-01-01 00:00 to 04:00) exists before planning; the probe at 02:00
    // falls in it and must not create another.
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-01 01:00+00', 0, 5, 256)");
    zelq::bundleload::tsdata_load_plan plan;
    const double start = 1704067200.0;  // 2024-01-01 00:00 UTC
    // Probes at 02:00, 05:00, 07:00 and 26:00 map to the chunks starting 01 00 (existing), 01 04
    // (twice) and 02 00. That gives three chunks in all, with no duplicate for the shared 04:00
    // chunk.
    plan.chunk_probes = {start + 2 * 3600, start + 5 * 3600, start + 7 * 3600, start + 26 * 3600};
    zelq::bundleload::create_planned_chunks(conn.get(), plan);
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT string_agg(to_char(range_start AT TIME ZONE 'UTC', 'DD HH24'), ',' ORDER BY "
                          "range_start) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"),
              "01 00,01 04,02 00");
    // Only the pre-existing row (value 5) remains, so any probe rows written to create chunks were
    // removed.
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) || ' ' || sum(value) FROM tsdata"), "1 5");
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
}

// Files of `chunks` 4-hour chunks from 2024-01-01, 400 samples of 4 tags each, the first at 00:17:30
// and the last at 23:36:49.6 of the sixth chunk: the imported window begins and ends inside a
// bucket of every aggregate.
std::vector<std::string> files_in_chunks(const TempDir& dir, int chunks, zelq::streamrail::SampleArray* all = nullptr) {
    // Stamps come from a single digit, so file order equals data order only while chunks stays
    // below 10.
    std::vector<std::string> files;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const std::string path =
            dir.file("c" + std::to_string(chunk) + "_20240101_0" + std::to_string(chunk) + "0000.npz");
        const auto samples = make_samples(1704067200.0 + 1050.0 + 4 * 3600.0 * chunk, 400, 29.9, 4);
        write_npz(path, samples);
        files.push_back(path);
        // Every sample is also appended to *all when it is given, so a reference database can be
        // loaded with exactly the imported samples.
        for (std::size_t i = 0; all != nullptr && i < samples.size(); ++i)
            all->push_back(samples.time_stamp[i], samples.tag_id[i], samples.value[i]);
    }
    return files;
}

// What an import leaves in the aggregates is what the server's own refresh of the same samples
// with its default batching gives, with one connection and with three.
TEST(TsdataImport, AggregatesHoldWhatTheServersOwnRefreshGives) {
    TempDir dir;
    zelq::streamrail::SampleArray all;
    const std::vector<std::string> files = files_in_chunks(dir, 6, &all);
    // The reference loads the same samples straight into tsdata and lets the server refresh each
    // view over its full range (NULL, NULL).
    ScratchDatabase reference;
    auto reference_conn = reference.connect();
    zelq::streamrail::insert_tsdata_binary(reference_conn.get(), all);
    for (const char* view : {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"})
        exec(reference_conn.get(), std::string("CALL refresh_continuous_aggregate('") + view + "', NULL, NULL)");
    const std::string expected[] = {aggregate_digest(reference_conn.get(), "tsdata_minutely", "bucket_minute"),
                                    aggregate_digest(reference_conn.get(), "tsdata_hourly", "bucket_hour"),
                                    aggregate_digest(reference_conn.get(), "tsdata_daily", "bucket_day")};
    // Guards against the reference itself being empty, which would make the digest comparison pass
    // trivially.
    ASSERT_NE(query_value(reference_conn.get(), "SELECT count(*) FROM tsdata_hourly"), "0");
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ScratchDatabase db;
        auto conn = db.connect();
        LineRecorder lines;
        const auto summary = bulk_import(db, conn.get(), files, workers, lines);
        // 6 chunks × 400 samples.
        ASSERT_EQ(summary.total_rows, 2400) << lines.text();
        EXPECT_TRUE(lines.contains("  ✓ 所有连续聚合视图刷新完成")) << lines.text();
        EXPECT_FALSE(lines.contains_fragment("警告")) << lines.text();
        EXPECT_EQ(aggregate_digest(conn.get(), "tsdata_minutely", "bucket_minute"), expected[0]);
        EXPECT_EQ(aggregate_digest(conn.get(), "tsdata_hourly", "bucket_hour"), expected[1]);
        EXPECT_EQ(aggregate_digest(conn.get(), "tsdata_daily", "bucket_day"), expected[2]);
        // The stand-in records the batch size each call asked for: 2,400 samples in about 23 hours
        // and no tags configured give 1.7 groups a minute, 104 an hour, 2,488 a day.
        if (!zelq::testing::real_timescaledb()) {
            EXPECT_EQ(query_value(conn.get(),
                                  "SELECT string_agg(DISTINCT continuous_aggregate || ' ' || buckets_per_batch, ';') "
                                  "FROM _timescaledb_standin.refresh_log"),
                      "tsdata_daily 8;tsdata_hourly 168;tsdata_minutely 1440");
        }
    }
}

// A sink into `lines` that locks `table` in a transaction of `locker` when the refresh range is
// printed (just before the analyse and the refresh), and rolls it back at the first line that
// begins with `release_at` (empty: never).
zelq::line_sink locking_at_refresh(LineRecorder& lines, PGconn* locker, const std::string& table,
                                   const std::string& release_at = {}) {
    // The sink is captured by value, so the returned function outlives this call's arguments
    // except `lines` and `locker`, which the caller must keep alive.
    return [sink = lines.sink(), locker, table, release_at](const std::string& line) {
        sink(line);
        // Locking here, before the analyse starts, makes sure the analyse meets the lock rather
        // than racing it.
        if (line.rfind("  实际执行范围", 0) == 0) {
            exec(locker, "BEGIN");
            exec(locker, "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
        } else if (!release_at.empty() && line.rfind(release_at, 0) == 0) {
            exec(locker, "ROLLBACK");
        }
    };
}

// Before the refresh tsdata is analysed. With a lock held on tsdata that analyse waits: when it
// gives up (lock timeout) a warning follows and the refresh still runs; a stop ends the import
// as a stop after the warning; a lost connection ends it as a loss, without warning or refresh.
TEST(TsdataImport, TheAnalyseBeforeTheRefreshWarnsStopsOrEndsWithItsConnection) {
    // gives_up: lock_timeout makes the analyse fail by itself. stopped: the group is cancelled
    // while the analyse waits. lost: the import's backend is terminated.
    enum class ending { gives_up, stopped, lost };
    TempDir dir;
    const std::vector<std::string> files = files_in_chunks(dir, 2);
    for (const ending how : {ending::gives_up, ending::stopped, ending::lost}) {
        SCOPED_TRACE(static_cast<int>(how));
        ScratchDatabase db;
        zelq::CancelGroup group;
        zelq::GroupConnection conn = zelq::open_connection(zelq::testing::login_for(db.name()), group);
        zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
        // Only gives_up sets a timeout; the other endings must wait on the lock until the test
        // acts.
        if (how == ending::gives_up)
            exec(conn.get(), "SET lock_timeout = '500ms'");
        const zelq::PgConnPtr locker = db.connect();
        LineRecorder lines;
        // In gives_up the lock is released as soon as the warning prints, so the refresh that
        // follows can take the table.
        const zelq::line_sink locking =
            locking_at_refresh(lines, locker.get(), "tsdata", how == ending::gives_up ? "  ⚠ 更新统计信息警告: " : "");
        // Runs on another thread because the import blocks on the lock while this thread cancels
        // or terminates it.
        auto run = std::async(std::launch::async, [&] {
            return zelq::bundleload::import_tsdata_from_npz(conn.get(), files, 50000, true, 1, std::nullopt, locking,
                                                            &group);
        });
        if (how != ending::gives_up) {
            const auto admin = db.connect();
            bool waiting = false;
            // Polls up to 3000 × 20 ms, about 60 s, until exactly one session waits on the
            // locker's backend. Only then is the import known to sit in the analyse.
            for (int attempt = 0; attempt < 3000 && !waiting; ++attempt) {
                waiting = zelq::bundleload::import_test::sessions_waiting_for_lock(admin.get(), db.name(),
                                                                                   PQbackendPID(locker.get())) == 1;
                if (!waiting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(waiting) << lines.text();
            if (how == ending::stopped) {
                // Cancels the queries of connections opened in this group, which here is the
                // import's.
                group.cancel();
            } else {
                // 30000 is the milliseconds pg_terminate_backend waits for the backend to exit.
                zelq::testing::exec_params(admin.get(), "SELECT pg_terminate_backend($1::int, 30000)",
                                           {std::to_string(PQbackendPID(conn.get()))});
            }
            // The wait result is not checked; run.get() below blocks until the import ends in any
            // case.
            run.wait_for(std::chrono::seconds(60));
            // Releases the lock only after the import has ended, so nothing past the analyse ran
            // while the table was held.
            exec(locker.get(), "ROLLBACK");
        }
        // A new connection, because conn is dead in the lost case.
        const zelq::PgConnPtr check = db.connect();
        switch (how) {
            case ending::gives_up: {
                const auto summary = run.get();
                EXPECT_EQ(summary.total_rows, 800);
                EXPECT_TRUE(lines.contains_fragment("  ⚠ 更新统计信息警告: ")) << lines.text();
                EXPECT_TRUE(lines.contains_fragment("lock timeout")) << lines.text();
                // Being the last line shows the refresh ran after the warning and the import ended
                // normally.
                EXPECT_EQ(lines.lines().back(), "  ✓ 所有连续聚合视图刷新完成") << lines.text();
                EXPECT_NE(query_value(check.get(), "SELECT count(*) FROM tsdata_daily"), "0");
                break;
            }
            case ending::stopped:
                // The stop warning appears because the cancelled analyse reports like a failed one
                // before the stop is raised.
                EXPECT_THROW(run.get(), zelq::bundleload::ImportStopped);
                EXPECT_TRUE(lines.contains_fragment("  ⚠ 更新统计信息警告: ")) << lines.text();
                break;
            case ending::lost:
                EXPECT_THROW(run.get(), zelq::bundleload::ConnectionLostError);
                EXPECT_FALSE(lines.contains_fragment("警告")) << lines.text();
                break;
        }
        if (how != ending::gives_up) {
            // Neither ending reaches the refresh step.
            EXPECT_FALSE(lines.contains("  刷新分钟级聚合 (tsdata_minutely)...")) << lines.text();
            EXPECT_EQ(query_value(check.get(), "SELECT count(*) FROM tsdata_minutely"), "0");
        }
        // In all three endings the indexes come back, even when the import's own connection was
        // killed.
        EXPECT_EQ(tsdata_index_count(check.get()), "3");
    }
}

// With workers each aggregate's lines come as soon as its pieces and those before it are done:
// while the daily aggregate's table is held, the hourly one is reported refreshed.
TEST(TsdataImport, RefreshLinesOnWorkersComeAsEachAggregateIsDone) {
    TempDir dir;
    const std::vector<std::string> files = files_in_chunks(dir, 4);
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    // The daily aggregate stores its rows in its materialization hypertable; locking that table
    // blocks only the daily refresh.
    const std::string daily_table =
        query_value(conn.get(),
                    "SELECT format('%I.%I', materialization_hypertable_schema, materialization_hypertable_name) "
                    "FROM timescaledb_information.continuous_aggregates WHERE view_name = 'tsdata_daily'");
    const zelq::PgConnPtr locker = db.connect();
    LineRecorder lines;
    // No release prefix: the lock is held until the test rolls it back after the hourly line
    // appears.
    const zelq::line_sink locking = locking_at_refresh(lines, locker.get(), daily_table);
    auto run = std::async(std::launch::async, [&] {
        return zelq::bundleload::import_tsdata_from_npz(conn.get(), files, 50000, true, 3, worker_params(db.name()),
                                                        locking);
    });
    // wait_for returns whether the line came, so a run where it never arrives fails the check
    // instead of hanging.
    const bool hourly_while_held = lines.wait_for("  ✓ tsdata_hourly 刷新完成");
    const bool daily_while_held = lines.contains("  ✓ tsdata_daily 刷新完成");
    // Until this rollback the daily pieces cannot finish, so daily_while_held must be false.
    exec(locker.get(), "ROLLBACK");
    run.get();
    EXPECT_TRUE(hourly_while_held) << lines.text();
    EXPECT_FALSE(daily_while_held) << lines.text();
    const std::vector<std::string> all = lines.lines();
    // The refresh lines start at the minutely header; everything from there must follow in
    // aggregate order.
    const auto tail = std::find(all.begin(), all.end(), "  刷新分钟级聚合 (tsdata_minutely)...");
    ASSERT_NE(tail, all.end()) << lines.text();
    // Even on workers each header is followed by its own completion line, and the final all-done
    // line comes last.
    EXPECT_EQ(std::vector<std::string>(tail, all.end()),
              (std::vector<std::string>{"  刷新分钟级聚合 (tsdata_minutely)...", "  ✓ tsdata_minutely 刷新完成",
                                        "  刷新小时级聚合 (tsdata_hourly)...", "  ✓ tsdata_hourly 刷新完成",
                                        "  刷新日级聚合 (tsdata_daily)...", "  ✓ tsdata_daily 刷新完成",
                                        "  ✓ 所有连续聚合视图刷新完成"}));
}

}  // namespace
