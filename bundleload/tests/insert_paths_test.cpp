/*
 * Tests the three tsdata insert paths against a scratch PostgreSQL database: the binary COPY path
 * with its CSV fallback, the CSV fallback called directly, and the legacy local-time path. It also
 * tests the row formatters these paths use and the presence check that decides whether a file is
 * already stored. fail_at_row installs a counting row trigger, so a test can make exactly the n-th
 * attempted row raise a chosen condition. Progress and warning lines go to a LineRecorder sink, so
 * a test can assert on both the returned counts and the exact lines. ROWS_SQL renders every stored
 * row in UTC, so two loads can be compared as one string.
 */
#include "insert_paths.h"

#include "import_errors.h"
#include "import_test_support.h"
#include "index_maintenance.h"
#include "test_server.h"
#include "timescale_kind.h"
#include "zelq_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

using zelq::bundleload::import_test::LineRecorder;
using zelq::bundleload::import_test::make_samples;
using zelq::streamrail::SampleArray;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Rows are rendered in UTC with microseconds and ordered by tag and time, so the session time zone
// does not change the result; a missing quality prints as the word null.
const char* const ROWS_SQL =
    "SELECT string_agg(tag_id || ' ' || to_char(time_stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || ' ' "
    "|| value::text || ' ' || coalesce(value_quality::text, 'null'), ';' ORDER BY tag_id, time_stamp) FROM tsdata";

// Makes the n-th row inserted into tsdata from now on fail (a sequence is not rolled back) with
// the given condition.
void fail_at_row(PGconn* conn, int n, const std::string& condition = "raise_exception") {
    // The count includes rows of a failed COPY. In the fallback test, the binary COPY's fourth row
    // draws 4 and fails; the CSV retry then draws 5 to 10 and passes.
    exec(conn, "CREATE SEQUENCE forced_failure_counter");
    // The condition is spliced into the ERRCODE clause, so it must be a condition name PL/pgSQL
    // accepts; raise_exception is the generic one.
    exec(conn,
         "CREATE FUNCTION forced_failure() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF nextval('forced_failure_counter') = " +
             std::to_string(n) + " THEN RAISE EXCEPTION 'forced failure' USING ERRCODE = '" + condition +
             "'; END IF; RETURN NEW; END $$");
    // A BEFORE row trigger fires for each row of a COPY as well as of an INSERT, before the row is
    // written.
    exec(conn, "CREATE TRIGGER forced_failure BEFORE INSERT ON tsdata FOR EACH ROW EXECUTE FUNCTION forced_failure()");
}

// Samples at awkward instants: before 1970, at 2000-01-01, sub-millisecond fractions.
SampleArray awkward_samples() {
    SampleArray samples;
    // Half a second before the epoch needs a negative whole second with a positive fraction, which
    // renders as 1969-12-31 23:59:59.5.
    samples.push_back(-0.5, 1, 0.1234567);
    samples.push_back(946684800.0, 2, 1e16);
    samples.push_back(1704067200.000001, 3, -2.5e-7);
    samples.push_back(1704067200.123457, 4, 3.4028234e38);
    samples.push_back(1704067201.5, 5, 0.1);
    samples.push_back(1704067202.999999, 6, 123456.789);
    return samples;
}

// One formatter case: the inputs to fallback_csv_row and the exact line it must return. The cases
// show that real_values prints the value at single precision.
struct row_case {
    double time_stamp;
    std::int32_t tag;
    double value;
    bool real_values;
    const char* expected;
};

// With real_values set, 0.1234567890123 prints as 0.12345679 and 1e300 overflows to Infinity.
// Without it, the shortest double text is kept (1e+16). Times always carry six fractional digits
// and +00, and NaN and -Infinity are spelled out.
TEST(InsertPaths, FallbackRowKeepsMicrosecondsAndShortestValues) {
    const row_case cases[] = {
        {0.0015, 7, 0.1234567, true, "1970-01-01 00:00:00.001500+00,7,0.1234567,\n"},
        {1704067200.5, 1, 1e16, false, "2024-01-01 00:00:00.500000+00,1,1e+16,\n"},
        {1704067200.5, 1, 0.1234567890123, false, "2024-01-01 00:00:00.500000+00,1,0.1234567890123,\n"},
        {1704067200.5, 1, 0.1234567890123, true, "2024-01-01 00:00:00.500000+00,1,0.12345679,\n"},
        {-0.5, 2, std::nan(""), true, "1969-12-31 23:59:59.500000+00,2,NaN,\n"},
        {946684800.0, -3, -std::numeric_limits<double>::infinity(), false,
         "2000-01-01 00:00:00.000000+00,-3,-Infinity,\n"},
        {1704067200.000001, 4, 1e300, true, "2024-01-01 00:00:00.000001+00,4,Infinity,\n"},
    };
    for (const auto& c : cases) {
        // The expected line is streamed into the failure message so a failure names its case.
        EXPECT_EQ(zelq::bundleload::fallback_csv_row(c.time_stamp, c.tag, c.value, c.real_values), c.expected)
            << c.expected;
    }
}

// legacy_csv_row formats in the process time zone taken from TZ. The test sets TZ and calls tzset
// so the change takes effect, then restores the old value so later tests are not shifted.
TEST(InsertPaths, LegacyRowIsLocalTimeWithItsOffset) {
    const char* previous = std::getenv("TZ");
    // The old value is copied before setenv, because the pointer getenv returned may not survive
    // the change.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // 1704067200.5 is 2024-01-01 00:00:00.5 UTC; Shanghai's eight hours ahead make it 08:00:00.5
    // with a +08:00 suffix.
    EXPECT_EQ(zelq::bundleload::legacy_csv_row(1704067200.5, 1, 0.1234567),
              "2024-01-01 08:00:00.500000+08:00,1,0.1234567,\n");
    // On a whole second the fraction is left out entirely, unlike the fallback format.
    EXPECT_EQ(zelq::bundleload::legacy_csv_row(1704067200.0, 2, 1e-05), "2024-01-01 08:00:00+08:00,2,1e-05,\n");
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(InsertPaths, EmptyArrayTouchesNothing) {
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "BEGIN");
    LineRecorder lines;
    const SampleArray empty;
    // One function pointer takes all three paths, so they share a signature: connection, samples,
    // batch size, sink.
    for (auto path : {&zelq::bundleload::batch_insert_tsdata_optimized,
                      &zelq::bundleload::_batch_insert_tsdata_optimized_csv, &zelq::bundleload::batch_insert_tsdata}) {
        const auto result = path(conn.get(), empty, 50000, lines.sink());
        EXPECT_EQ(result.total_inserted, 0);
        EXPECT_EQ(result.insert_time_ms, 0.0);
        EXPECT_EQ(result.batches_processed, 0);
        EXPECT_EQ(result.avg_batch_size, 0);
    }
    EXPECT_TRUE(lines.lines().empty());
    // The caller's transaction is still open after all three calls, so none of them committed or
    // rolled it back. With no rows, the CSV path returns before the open-transaction refusal it
    // applies otherwise.
    EXPECT_EQ(PQtransactionStatus(conn.get()), PQTRANS_INTRANS);
    exec(conn.get(), "ROLLBACK");
}

// Seven samples in batches of 3 give batches of 3, 3 and 1. avg_batch_size is 7/3 truncated to 2,
// and 3 of 7 rows shows as 42.9%.
TEST(InsertPaths, FallbackBatchesAndProgressLines) {
    ScratchDatabase db;
    auto conn = db.connect();
    LineRecorder lines;
    const auto result = zelq::bundleload::_batch_insert_tsdata_optimized_csv(
        conn.get(), make_samples(1704067200.0, 7, 1.0), 3, lines.sink());
    EXPECT_EQ(result.total_inserted, 7);
    EXPECT_EQ(result.batches_processed, 3);
    EXPECT_EQ(result.avg_batch_size, 2);
    const auto all = lines.lines();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "    批次 1: 42.9% (3/7)");
    EXPECT_EQ(all[1], "    批次 2: 85.7% (6/7)");
    EXPECT_EQ(all[2], "    批次 3: 100.0% (7/7)");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata WHERE value_quality IS NULL"), "7");
    // Idle afterwards: the path committed its own transaction and left none open.
    EXPECT_EQ(PQtransactionStatus(conn.get()), PQTRANS_IDLE);
}

// When the caller already has a transaction open, the CSV path throws ImportError before writing
// any line.
TEST(InsertPaths, FallbackRefusesAnOpenTransactionWithoutALine) {
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "BEGIN");
    LineRecorder lines;
    EXPECT_THROW(
        zelq::bundleload::_batch_insert_tsdata_optimized_csv(conn.get(), make_samples(0, 2, 1), 50000, lines.sink()),
        zelq::bundleload::ImportError);
    EXPECT_TRUE(lines.lines().empty());
    exec(conn.get(), "ROLLBACK");
}

// fail_at_row(7) with batches of 3 lets batches 1 and 2 report progress and then fails on the
// first row of batch 3. The empty table shows that the first two batches were not kept either, and
// the third line reports the trigger's message.
TEST(InsertPaths, FallbackFailingInThirdBatchStoresNothing) {
    ScratchDatabase db;
    auto conn = db.connect();
    fail_at_row(conn.get(), 7);
    LineRecorder lines;
    EXPECT_THROW(zelq::bundleload::_batch_insert_tsdata_optimized_csv(conn.get(), make_samples(1704067200.0, 7, 1.0), 3,
                                                                      lines.sink()),
                 std::exception);
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "    批次 1: 42.9% (3/7)");
    EXPECT_EQ(all[1], "    批次 2: 85.7% (6/7)");
    EXPECT_EQ(all[2].rfind("    插入发生错误: ", 0), 0u);
    EXPECT_NE(all[2].find("forced failure"), std::string::npos);
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    EXPECT_EQ(PQtransactionStatus(conn.get()), PQTRANS_IDLE);
}

// 1000 samples under a limit of 50000 load as a single batch, and a successful binary load writes
// no line.
TEST(InsertPaths, BinaryPathLoadsWithoutALine) {
    ScratchDatabase db;
    auto conn = db.connect();
    LineRecorder lines;
    const auto result = zelq::bundleload::batch_insert_tsdata_optimized(
        conn.get(), make_samples(1704067200.0, 1000, 0.5), 50000, lines.sink());
    EXPECT_EQ(result.total_inserted, 1000);
    EXPECT_EQ(result.batches_processed, 1);
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "1000");
}

// A binary COPY whose format the server refuses half-way falls back to CSV: every sample stored
// once, at the same instant and value the binary path stores, whatever the session's time zone.
TEST(InsertPaths, ForcedBinaryFailureFallsBackWithoutDuplicatesOrPrecisionLoss) {
    ScratchDatabase db;
    auto conn = db.connect();
    const SampleArray samples = awkward_samples();
    // The binary load without a session time zone set is the reference rendering that the fallback
    // must reproduce exactly.
    zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, {});
    const std::string binary_rows = query_value(conn.get(), ROWS_SQL);
    exec(conn.get(), "DELETE FROM tsdata");

    // If the CSV text were read as local time, this time zone would shift every stored instant,
    // and ROWS_SQL would then differ from binary_rows.
    exec(conn.get(), "SET TIME ZONE 'America/Los_Angeles'");
    fail_at_row(conn.get(), 4, "invalid_binary_representation");  // inside the binary COPY
    LineRecorder lines;
    const auto result = zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, lines.sink());
    // The total equals the sample count, not the count plus the three rows the binary COPY got
    // through, so those rows did not remain.
    EXPECT_EQ(result.total_inserted, static_cast<std::int64_t>(samples.size()));
    const auto all = lines.lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].rfind("⚠ 二进制导入不可用，回退 CSV 路径: ", 0), 0u);
    EXPECT_NE(all[0].find("forced failure"), std::string::npos);
    // The retry loads all six samples in one batch, so its only progress line reads 100.0% (6/6).
    EXPECT_EQ(all[1], "    批次 1: 100.0% (6/6)");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::to_string(samples.size()));
    EXPECT_EQ(query_value(conn.get(), ROWS_SQL), binary_rows);
}

// What the server refuses of the rows themselves, and a lost connection, are reported as they
// are: no fallback line, no second attempt over CSV.
TEST(InsertPaths, ServerRefusalsAndALostConnectionDoNotFallBack) {
    // Each block uses its own scratch database, so no case sees another's rows.
    const SampleArray samples = awkward_samples();
    {
        SCOPED_TRACE("key conflict");
        ScratchDatabase db;
        auto conn = db.connect();
        // A second load of the same samples hits the primary key (SQLSTATE 23505, naming
        // tsdata_pkey). This must surface as zelq::Error with no CSV retry.
        zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, {});
        LineRecorder lines;
        try {
            zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, lines.sink());
            ADD_FAILURE() << "no error";
        } catch (const zelq::Error& error) {
            EXPECT_EQ(error.sqlstate(), "23505");
            EXPECT_NE(std::string(error.what()).find("tsdata_pkey"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(lines.lines().empty()) << lines.text();
        // The count still equals one load, so nothing was added or removed by a retry.
        EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::to_string(samples.size()));
    }
    {
        SCOPED_TRACE("trigger refusal");
        ScratchDatabase db;
        auto conn = db.connect();
        // A raise_exception on row 2 refuses the data itself, unlike
        // invalid_binary_representation, so it is thrown as it is and nothing is stored.
        fail_at_row(conn.get(), 2);
        LineRecorder lines;
        EXPECT_THROW(zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, lines.sink()),
                     zelq::Error);
        EXPECT_TRUE(lines.lines().empty()) << lines.text();
        EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
    }
    {
        SCOPED_TRACE("lost connection");
        ScratchDatabase db;
        auto conn = db.connect();
        // The test reads the backend's pid, then terminates that backend from a second connection,
        // waiting up to 10000 ms. The loader's connection is therefore dead before the import
        // begins.
        const std::string pid = query_value(conn.get(), "SELECT pg_backend_pid()");
        auto admin = db.connect();
        exec(admin.get(), "SELECT pg_terminate_backend(" + pid + ", 10000)");
        LineRecorder lines;
        EXPECT_ANY_THROW(zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), samples, 50000, lines.sink()));
        EXPECT_FALSE(lines.contains_fragment("回退 CSV")) << lines.text();
        // The count is read over the admin connection, since the loader's connection is gone.
        EXPECT_EQ(query_value(admin.get(), "SELECT count(*) FROM tsdata"), "0");
    }
}

// Under a Tokyo session, 5 samples in batches of 2 give 3 batches. The earliest instant, read back
// in UTC, must still be 00:00:00.25, so the local-time text the legacy path sends carries a
// correct offset.
TEST(InsertPaths, LegacyPathStoresTheRightInstants) {
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "SET TIME ZONE 'Asia/Tokyo'");
    LineRecorder lines;
    const auto result =
        zelq::bundleload::batch_insert_tsdata(conn.get(), make_samples(1704067200.25, 5, 0.5), 2, lines.sink());
    EXPECT_EQ(result.total_inserted, 5);
    EXPECT_EQ(result.batches_processed, 3);
    EXPECT_EQ(lines.lines()[2], "    批次 3: 100.0% (5/5)");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT to_char(min(time_stamp) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') "
                          "FROM tsdata"),
              "2024-01-01 00:00:00.250000");
}

// A small file across a chunk boundary, out of time order: its earliest sample (03:00:00.0000016,
// stored at .000002) and its latest (04:29:59.9999996, stored at 04:30:00) lie in the middle of
// the array. And a file of one more row than a presence slice, in descending time order, so that
// its earliest sample is alone in the second slice.
SampleArray edge_file() {
    SampleArray samples;
    // 1704081600 is 04:00:00 UTC, so the samples at 03:59:59, 04:00:00 and 04:00:01 straddle a
    // 4-hour chunk boundary, while the extremes sit second and fourth.
    samples.push_back(1704081599.0, 1, 10.0);
    // This is 16199.9999996 s after midnight UTC; rounding to microseconds carries it to
    // 04:30:00.000000.
    samples.push_back(1704083399.9999996, 2, 2.5);
    samples.push_back(1704081600.0, 3, 11.0);
    samples.push_back(1704078000.0000016, 1, 1.5);
    samples.push_back(1704081601.0, 2, 12.0);
    return samples;
}

SampleArray two_slice_file() {
    // Sample i lies at start + (50000 - i) * 0.25 s, so i = 0 is the latest (12500 s on,
    // 03:28:20.000001 once .0000007 rounds up). i = 50000, the row past the first 50000, is the
    // earliest.
    constexpr int ROWS = 50001;
    SampleArray samples;
    for (int i = 0; i < ROWS; ++i)
        samples.push_back(1704067200.0000007 + (ROWS - 1 - i) * 0.25, 1 + i % 3, i * 0.5);
    return samples;
}

// The earliest and latest stored sample, moved or changed by a case.
const char* const EARLIEST = "(SELECT min(time_stamp) FROM tsdata)";
const char* const LATEST = "(SELECT max(time_stamp) FROM tsdata)";

// stored is the answer samples_already_stored must give once change has run.
struct presence_case {
    const char* name;
    std::string change;  // SQL run on the stored file before the check, rolled back after it
    bool stored;
};

// Each false case moves a boundary row by one microsecond, deletes it, or alters its value. The
// second case adds rows one microsecond outside the range, which must not change a true answer.
std::vector<presence_case> presence_cases() {
    const std::string earliest = EARLIEST;
    const std::string latest = LATEST;
    return {
        {"every sample stored", "", true},
        {"rows just outside the range as well",
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT time_stamp - interval '1 microsecond', tag_id, value "
         "FROM tsdata WHERE time_stamp = " +
             earliest +
             " UNION ALL SELECT time_stamp + interval '1 microsecond', tag_id, value FROM tsdata WHERE time_stamp = " +
             latest,
         true},
        {"earliest row 1 us earlier",
         "UPDATE tsdata SET time_stamp = time_stamp - interval '1 microsecond' WHERE time_stamp = " + earliest, false},
        {"latest row 1 us later",
         "UPDATE tsdata SET time_stamp = time_stamp + interval '1 microsecond' WHERE time_stamp = " + latest, false},
        {"earliest row missing", "DELETE FROM tsdata WHERE time_stamp = " + earliest, false},
        {"latest row missing", "DELETE FROM tsdata WHERE time_stamp = " + latest, false},
        {"latest row with another value", "UPDATE tsdata SET value = value + 1 WHERE time_stamp = " + latest, false},
    };
}

// The bounds of the presence check are the file's own earliest and latest instant as stored: a
// row exactly there counts, one a microsecond outside does not, with the key and without it
// (as an interrupted import leaves tsdata), whatever the session's time zone.
TEST(InsertPaths, PresenceCheckSeesTheRowsAtTheEdgesOfTheFile) {
    // stored_range is the expected UTC minimum and maximum after loading. It is checked first so
    // the presence cases start from the rounded instants.
    struct file_case {
        const char* name;
        SampleArray samples;
        const char* stored_range;
    };
    const file_case files[] = {
        {"across a chunk boundary", edge_file(), "2024-01-01 03:00:00.000002 2024-01-01 04:30:00.000000"},
        {"two slices", two_slice_file(), "2024-01-01 00:00:00.000001 2024-01-01 03:28:20.000001"},
    };
    for (const auto& file : files) {
        ScratchDatabase db;
        auto conn = db.connect();
        // A session eight hours from UTC makes any bound computed in local time miss the stored
        // rows.
        exec(conn.get(), "SET TIME ZONE 'Asia/Shanghai'");
        zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), file.samples);
        ASSERT_EQ(query_value(conn.get(),
                              "SELECT to_char(min(time_stamp) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || ' ' "
                              "|| to_char(max(time_stamp) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') FROM tsdata"),
                  file.stored_range);
        // The keyed pass must come first, because dropping the indexes is not undone within the
        // loop.
        for (const bool keyed : {true, false}) {
            if (!keyed)
                zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
            for (const auto& c : presence_cases()) {
                SCOPED_TRACE(std::string(file.name) + (keyed ? ", key" : ", no key") + ": " + c.name);
                // The change and the check share a transaction that is rolled back, so the cases
                // do not add up and each starts from the stored file.
                exec(conn.get(), "BEGIN");
                if (!c.change.empty())
                    exec(conn.get(), c.change);
                EXPECT_EQ(zelq::bundleload::samples_already_stored(conn.get(), file.samples), c.stored);
                exec(conn.get(), "ROLLBACK");
            }
        }
    }
}

// On TimescaleDB the check reads only the chunks of the file's time range, with the key and
// without it, however many chunks tsdata has. (The stand-in keeps its rows in tsdata itself:
// there are no chunk tables whose scans could be counted.)
TEST(InsertPaths, PresenceCheckReadsOnlyTheChunksOfTheFile) {
    if (!zelq::testing::real_timescaledb())
        GTEST_SKIP() << "the stand-in has no chunk tables";
    ScratchDatabase db;
    auto conn = db.connect();
    // Twelve 4-hour chunks of samples; the file is the samples of the sixth.
    const SampleArray all = make_samples(1704067200.0, 12 * 240, 60.0);
    zelq::bundleload::batch_insert_tsdata_optimized(conn.get(), all);
    SampleArray file;
    for (std::size_t i = 5 * 240; i < 6 * 240; ++i)
        file.push_back(all[i]);
    // Lists the start of each tsdata chunk that this transaction scanned by sequential or index
    // scan, then the total chunk count. '01-01 20:00 of 12' means only the file's chunk was read.
    const std::string touched_chunks_sql =
        "SELECT coalesce(string_agg(to_char(c.range_start AT TIME ZONE 'UTC', 'MM-DD HH24:MI'), ',' "
        "ORDER BY c.range_start), '') || ' of ' || "
        "(SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata') "
        "FROM timescaledb_information.chunks c JOIN pg_stat_xact_user_tables s "
        "ON s.schemaname = c.chunk_schema AND s.relname = c.chunk_name "
        "WHERE c.hypertable_name = 'tsdata' AND s.seq_scan + coalesce(s.idx_scan, 0) > 0";
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "key" : "no key");
        if (!keyed)
            zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
        // The counts of earlier transactions that the server has not yet filed would show as
        // this transaction's.
        exec(conn.get(), "SELECT pg_stat_force_next_flush()");
        // The check runs inside the transaction whose statistics the query reads, so only its own
        // scans are counted.
        exec(conn.get(), "BEGIN");
        EXPECT_TRUE(zelq::bundleload::samples_already_stored(conn.get(), file));
        EXPECT_EQ(query_value(conn.get(), touched_chunks_sql), "01-01 20:00 of 12");
        exec(conn.get(), "ROLLBACK");
    }
}

}  // namespace
