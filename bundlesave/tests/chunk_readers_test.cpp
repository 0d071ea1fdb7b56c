/*
 * Runs the tsdata readers against a test server: export_tsdata_via_copy with its CSV fallback, the
 * CSV path alone, the older export_tsdata_to_array, and the chunk listing. The fixture inserts
 * five rows between 09:00 and 10:00 at +08 with several quality codes, and tests add rows where a
 * case needs them. Results are compared with epoch seconds, with exact doubles, or bit for bit
 * across paths, and the fallback's warning is checked in the line log.
 */
#include "chunk_readers.h"
#include "chunk_list.h"
#include "export_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace zelq::bundlesave::test {
namespace {

using zelq::parse_iso_form;
using zelq::streamrail::SampleArray;

// Converts ISO text to Unix seconds, the unit the samples' time_stamp is compared in.
double epoch(const char* iso) {
    return zelq::to_unix_seconds(parse_iso_form(iso));
}

class ChunkReadersTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Quality codes 256, NULL, 0, 192 and 256, so the filter has rows to keep and to drop.
        exec(
            "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
            "('2025-07-24 09:00:00+08', 1, 1.5, 256),"
            "('2025-07-24 09:00:00.5+08', 2, 0.1, NULL),"
            "('2025-07-24 09:30:00+08', 3, 9, 0),"
            "('2025-07-24 09:45:00+08', 4, 9, 192),"
            "('2025-07-24 10:00:00+08', 1, -2.25, 256)");
    }
};

// The two rows at 09:00 and 09:00.5; the second value is passed in because each path gives it a
// different double.
void expect_first_rows(const SampleArray& samples, double second_value) {
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples.time_stamp[0], epoch("2025-07-24T09:00:00+08:00"));
    EXPECT_EQ(samples.tag_id[0], 1);
    EXPECT_EQ(samples.value[0], 1.5);
    EXPECT_EQ(samples.time_stamp[1], epoch("2025-07-24T09:00:00.5+08:00"));
    EXPECT_EQ(samples.tag_id[1], 2);
    EXPECT_EQ(samples.value[1], second_value);
}

TEST_F(ChunkReadersTest, BinaryPathTakesStartLeavesEndAndFiltersQuality) {
    LineLog log;
    // For [09:00, 10:00) the 10:00 row is the excluded end, and the 09:30 (quality 0) and 09:45
    // (quality 192) rows are filtered, leaving two.
    const SampleArray samples = zelq::bundlesave::export_tsdata_via_copy(
        conn(), parse_iso_form("2025-07-24T09:00:00+08:00"), parse_iso_form("2025-07-24T10:00:00+08:00"), log.sink());
    // The binary path widens the stored float4, so the value is 0.1f as a double, not the decimal
    // 0.1.
    expect_first_rows(samples, static_cast<double>(0.1f));
    // No lines means no fallback happened.
    EXPECT_TRUE(log.lines.empty()) << log.text();
}

// A reader fills one array chunk after chunk: what the array held before is gone, whichever path
// reads and whether the value type is given or asked.
TEST_F(ChunkReadersTest, ReadingIntoAUsedArrayReplacesItsSamples) {
    // A NULL value at 11:00; only the CSV case's range, up to 12:00, reaches it and so forces the
    // fallback.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES ('2025-07-24 11:00:00+08', 5, NULL, "
        "256)");
    const struct {
        const char* name;
        const char* end;
        std::optional<std::string> value_type;
        std::size_t rows;
    } cases[] = {
        {"binary, value type given", "2025-07-24T10:00:00+08:00", std::string("float4"), 2},
        {"binary, value type asked", "2025-07-24T10:00:00+08:00", std::nullopt, 2},
        {"csv fallback", "2025-07-24T12:00:00+08:00", std::string("float4"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleArray samples;
        // A thousand stale samples with tag 99 that must all be gone afterwards.
        for (int i = 0; i < 1000; ++i)
            samples.push_back(1e9 + i, 99, 7.0);
        LineLog log;
        zelq::bundlesave::export_tsdata_via_copy(conn(), parse_iso_form("2025-07-24T09:00:00+08:00"),
                                                 parse_iso_form(c.end), samples, c.value_type, log.sink());
        const SampleArray fresh = zelq::bundlesave::export_tsdata_via_copy(
            conn(), parse_iso_form("2025-07-24T09:00:00+08:00"), parse_iso_form(c.end));
        ASSERT_EQ(samples.size(), c.rows);
        // Matches a read into a fresh array bit for bit, so nothing of the old content remains.
        EXPECT_TRUE(zelq::streamrail::same_bits(samples, fresh));
    }
}

TEST_F(ChunkReadersTest, BoundsWithoutOffsetAreTheSessionsTime) {
    // The end is one microsecond past 10:00, so the 10:00 row (-2.25) falls inside and three rows
    // come back.
    const SampleArray samples = zelq::bundlesave::export_tsdata_via_copy(conn(), parse_iso_form("2025-07-24 09:00:00"),
                                                                         parse_iso_form("2025-07-24 10:00:00.000001"));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples.value[2], -2.25);
}

TEST_F(ChunkReadersTest, CsvPathGivesTheServersDecimalOfReals) {
    // The CSV path parses the server's decimal text, so the second value is exactly 0.1.
    const SampleArray samples = zelq::bundlesave::detail::export_tsdata_via_copy_csv(
        conn(), parse_iso_form("2025-07-24T09:00:00+08:00"), parse_iso_form("2025-07-24T10:00:00+08:00"));
    expect_first_rows(samples, 0.1);
    // The older reader gives the same decimal result.
    const SampleArray older = zelq::bundlesave::export_tsdata_to_array(
        conn(), parse_iso_form("2025-07-24T09:00:00+08:00"), parse_iso_form("2025-07-24T10:00:00+08:00"));
    expect_first_rows(older, 0.1);
}

TEST_F(ChunkReadersTest, CsvPathSpillsToDiskWithTheSameResult) {
    // 20000 rows one millisecond apart from 11:00, tags cycling through 50, values i * 0.25.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
        "SELECT '2025-07-24 11:00:00+08'::timestamptz + i * interval '1 millisecond', i % 50, i * 0.25, 256 "
        "FROM generate_series(0, 19999) i");
    const auto start = parse_iso_form("2025-07-24T11:00:00+08:00");
    const auto end = parse_iso_form("2025-07-24T12:00:00+08:00");
    const SampleArray in_memory = zelq::bundlesave::detail::export_tsdata_via_copy_csv(conn(), start, end);
    // The 1000 limit makes this read spill its rows to disk; it must match the in-memory and
    // binary reads bit for bit.
    const SampleArray spilled = zelq::bundlesave::detail::export_tsdata_via_copy_csv(conn(), start, end, 1000);
    const SampleArray binary = zelq::bundlesave::export_tsdata_via_copy(conn(), start, end);
    ASSERT_EQ(in_memory.size(), 20000u);
    EXPECT_TRUE(zelq::streamrail::same_bits(in_memory, spilled));
    EXPECT_TRUE(zelq::streamrail::same_bits(in_memory, binary));
    // Row 19999 is 19999 ms after 11:00, that is 11:00:19.999, with value 19999 * 0.25 = 4999.75.
    EXPECT_EQ(spilled.time_stamp[19999], epoch("2025-07-24T11:00:19.999+08:00"));
    EXPECT_EQ(spilled.value[19999], 19999 * 0.25);
}

TEST_F(ChunkReadersTest, ANullValueFallsBackToCsvWithNaN) {
    // A NULL value in range, which the binary path cannot carry.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
        "('2025-07-24 09:10:00+08', 7, NULL, 256)");
    LineLog log;
    const SampleArray samples = zelq::bundlesave::export_tsdata_via_copy(
        conn(), parse_iso_form("2025-07-24T09:00:00+08:00"), parse_iso_form("2025-07-24T10:00:00+08:00"), log.sink());
    // 09:00, 09:00.5 and the new 09:10 row.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples.value[1], 0.1);  // read as the server's decimal text
    EXPECT_EQ(samples.tag_id[2], 7);
    // The NULL value arrives as NaN.
    EXPECT_TRUE(std::isnan(samples.value[2]));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("⚠ 二进制导出不可用，回退 CSV 路径: ", 0), 0u) << log.lines[0];
    EXPECT_EQ(log.lines[0], "⚠ 二进制导出不可用，回退 CSV 路径: 检测到 NULL 或非定宽字段，请改用 CSV 导出路径");
}

// The server quotes a stored NaN ("NaN") to tell it from the NULL marker NaN; the fallback takes
// both as not-a-number and keeps the infinities, on every path.
TEST_F(ChunkReadersTest, NullNaNAndInfinitiesTogetherComeThroughTheFallback) {
    // Five rows between 09:10 and 09:14; the -Infinity row has NULL quality, which the filter
    // keeps.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
        "('2025-07-24 09:10:00+08', 7, NULL, 256), ('2025-07-24 09:11:00+08', 8, 'NaN', 256),"
        "('2025-07-24 09:12:00+08', 9, 'Infinity', 256), ('2025-07-24 09:13:00+08', 10, '-Infinity', NULL),"
        "('2025-07-24 09:14:00+08', 11, 42.5, 256)");
    const auto start = parse_iso_form("2025-07-24T09:00:00+08:00");
    const auto end = parse_iso_form("2025-07-24T10:00:00+08:00");
    LineLog log;
    const SampleArray samples = zelq::bundlesave::export_tsdata_via_copy(conn(), start, end, log.sink());
    ASSERT_EQ(log.lines.size(), 1u) << log.text();
    EXPECT_EQ(log.lines[0], "⚠ 二进制导出不可用，回退 CSV 路径: 检测到 NULL 或非定宽字段，请改用 CSV 导出路径");
    const SampleArray older = zelq::bundlesave::export_tsdata_to_array(conn(), start, end);
    // The same seven rows, in time order, from the fallback and from the older reader.
    for (const SampleArray* read : {&samples, &older}) {
        ASSERT_EQ(read->size(), 7u);
        EXPECT_EQ(read->value[0], 1.5);
        EXPECT_EQ(read->tag_id[2], 7);
        EXPECT_TRUE(std::isnan(read->value[2]));
        EXPECT_EQ(read->tag_id[3], 8);
        EXPECT_TRUE(std::isnan(read->value[3]));
        EXPECT_EQ(read->value[4], std::numeric_limits<double>::infinity());
        EXPECT_EQ(read->value[5], -std::numeric_limits<double>::infinity());
        // The sixth row is the 09:13 one, so the NULL-quality row is in place, not skipped.
        EXPECT_EQ(read->time_stamp[5], epoch("2025-07-24T09:13:00+08:00"));
        EXPECT_EQ(read->value[6], 42.5);
    }
}

TEST_F(ChunkReadersTest, EmptyRangesGiveNoSamplesOnEveryPath) {
    // A range in 2030, after every inserted row.
    const auto start = parse_iso_form("2030-01-01T00:00:00+00:00");
    const auto end = parse_iso_form("2030-01-02T00:00:00+00:00");
    EXPECT_TRUE(zelq::bundlesave::export_tsdata_via_copy(conn(), start, end).empty());
    EXPECT_TRUE(zelq::bundlesave::detail::export_tsdata_via_copy_csv(conn(), start, end).empty());
    EXPECT_TRUE(zelq::bundlesave::export_tsdata_to_array(conn(), start, end).empty());
}

TEST_F(ChunkReadersTest, OneSampleThroughTheCsvPath) {
    // A one-second range holding only the 10:00 row.
    const auto start = parse_iso_form("2025-07-24T10:00:00+08:00");
    const auto end = parse_iso_form("2025-07-24T10:00:01+08:00");
    const SampleArray samples = zelq::bundlesave::detail::export_tsdata_via_copy_csv(conn(), start, end);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples.value[0], -2.25);
}

TEST_F(ChunkReadersTest, AFailingCsvPathReachesTheCallerAfterTheWarning) {
    LineLog log;
    // Closing the session makes both paths fail.
    exec("SELECT 1");
    // The backend process of the test's own session.
    const std::string pid = query("SELECT pg_backend_pid()");
    {
        // A second connection, closed when the block ends, ends that backend so the test
        // connection is dead when the export starts.
        zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
        zelq::testing::exec(admin.get(), "SELECT pg_terminate_backend(" + pid + ")");
    }
    // The binary attempt fails, the fallback runs and fails too, and its error reaches the caller.
    EXPECT_ANY_THROW(zelq::bundlesave::export_tsdata_via_copy(conn(), parse_iso_form("2025-07-24T09:00:00+08:00"),
                                                              parse_iso_form("2025-07-24T10:00:00+08:00"), log.sink()));
    // The cause may run over several lines (libpq's own text); the first one is the warning.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].rfind("⚠ 二进制导出不可用，回退 CSV 路径: ", 0), 0u);
}

TEST_F(ChunkReadersTest, ChunkListOverlapsTheRangeInStartOrder) {
    // Rows at 13:00 and 17:00 give the table later chunks besides the one holding the fixture
    // rows.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
        "('2025-07-24 13:00:00+08', 1, 1, 256), ('2025-07-24 17:00:00+08', 1, 1, 256)");
    // The range from 10:00 to 16:00 starts inside the first chunk.
    const auto all = zelq::bundlesave::list_valid_chunks(conn(), parse_iso_form("2025-07-24T10:00:00+08:00"),
                                                         parse_iso_form("2025-07-24T16:00:00+08:00"));
    // The chunk holding the 17:00 row lies outside the range and is not listed.
    ASSERT_EQ(all.size(), 2u);
    // The first chunk runs from 08:00 to 12:00, so it overlaps the start of the range.
    EXPECT_EQ(zelq::iso_form(all[0].range_start), "2025-07-24T08:00:00+08:00");
    EXPECT_EQ(zelq::iso_form(all[0].range_end), "2025-07-24T12:00:00+08:00");
    // Condition (b): the chunk that ends exactly at the end of the range is taken in.
    EXPECT_EQ(zelq::iso_form(all[1].range_start), "2025-07-24T12:00:00+08:00");
    EXPECT_FALSE(all[0].is_compressed);
    // Its name is the first of the fixture's chunk names.
    EXPECT_EQ(all[0].chunk_name, chunk_names()[0]);

    // A range with no data lists no chunks.
    EXPECT_TRUE(zelq::bundlesave::list_valid_chunks(conn(), parse_iso_form("2030-01-01 00:00:00"),
                                                    parse_iso_form("2030-01-02 00:00:00"))
                    .empty());
}

}  // namespace
}  // namespace zelq::bundlesave::test
