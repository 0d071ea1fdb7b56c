/*
 * Tests detect_value_type and the export of tsdata ranges into SampleArrays against a live server.
 * Each case works through conn(). Rows are seeded with insert_sample or exec, and results are read
 * back with value. Results are compared bit for bit with same_bits against arrays built from at().
 * Error cases go through error_of or try/catch to check the ErrorKind and the SQLSTATE. Most of
 * them then run a query to show the connection still answers.
 */
#include "binary_export.h"
#include "plain_tsdata.h"
#include "server_fixture.h"
#include "streamrail_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace zelq::streamrail {
namespace {

using test::ServerTest;
using test::use_plain_tsdata;

// 2024-01-01 00:00:00 UTC plus `micros`, as the export's float8 seconds.
double at(std::int64_t micros) {
    // Adds in integer microseconds before the single division, so at(1) is 1704067200.000001
    // rounded once to a double; adding 1e-6 to a double would round twice.
    return static_cast<double>(1704067200000000 + micros) / 1e6;
}

// Returns what() of a StreamrailError after checking its kind, or "no error" when the call
// returns; any other exception type passes through to the test.
std::string error_of(const std::function<void()>& call, ErrorKind kind) {
    try {
        call();
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.what();
    }
    return "no error";
}

class DetectValueTypeTest : public ServerTest {};

TEST_F(DetectValueTypeTest, NamesTheValueColumnType) {
    // With no table named, tsdata is looked up: its real column gives float4, and after the switch
    // to double precision it gives float8.
    EXPECT_EQ(detect_value_type(conn()), "float4");  // the template's real column
    use_plain_tsdata(conn(), "double precision");
    EXPECT_EQ(detect_value_type(conn()), "float8");
    EXPECT_EQ(detect_value_type(conn(), "tsdata"), "float8");

    // Each case that is not a double precision value column in the named table falls back to
    // float4. That covers a numeric column, a table with no column named value, an absent table,
    // and a name holding quotes, which is matched as a name rather than run.
    exec("CREATE TABLE numeric_values (value numeric)");
    EXPECT_EQ(detect_value_type(conn(), "numeric_values"), "float4");
    exec("CREATE TABLE no_value (other double precision)");
    EXPECT_EQ(detect_value_type(conn(), "no_value"), "float4");
    EXPECT_EQ(detect_value_type(conn(), "does_not_exist"), "float4");
    EXPECT_EQ(detect_value_type(conn(), "x' OR '1'='1"), "float4");

    exec("CREATE SCHEMA other");
    exec("CREATE TABLE other.elsewhere (value double precision)");
    // A table in another schema is not found by its bare name.
    EXPECT_EQ(detect_value_type(conn(), "elsewhere"), "float4");
    // The name is matched as given, with no case folding: MixedCase finds the quoted table, while
    // mixedcase further down finds nothing.
    exec("CREATE TABLE \"MixedCase\" (value double precision)");
    EXPECT_EQ(detect_value_type(conn(), "MixedCase"), "float8");
    // The domain's base type decides, so a domain over double precision counts as float8.
    exec("CREATE DOMAIN reading AS double precision");
    exec("CREATE TABLE domain_values (value reading)");
    EXPECT_EQ(detect_value_type(conn(), "domain_values"), "float8");
    // A dropped column drops out of the lookup even though its name was value.
    exec("CREATE TABLE dropped_value (value double precision, kept int)");
    exec("ALTER TABLE dropped_value DROP COLUMN value");
    EXPECT_EQ(detect_value_type(conn(), "dropped_value"), "float4");
    EXPECT_EQ(detect_value_type(conn(), "mixedcase"), "float4");
}

class ExportTest : public ServerTest {};

TEST_F(ExportTest, HalfOpenRangeQualityFilterAndTimeOrder) {
    // Of these eight rows, only those in [00:00, 01:00) with quality 256 or NULL come back, sorted
    // by time though they were inserted out of order.
    insert_sample("'2024-01-01 00:00:00+00'", 2, "1.5", "256");    // at start: in
    insert_sample("'2024-01-01 00:00:00.000001+00'", 1, "2.5");    // quality NULL: in
    insert_sample("'2024-01-01 00:30:00+00'", 3, "3.5", "0");      // quality 0: out
    insert_sample("'2024-01-01 00:40:00+00'", 3, "4.5", "192");    // quality 192: out
    insert_sample("'2024-01-01 00:59:59.999999+00'", 5, "-6.25");  // just before end: in
    insert_sample("'2024-01-01 00:20:00+00'", 9, "7", "256");      // out of insertion order
    insert_sample("'2024-01-01 01:00:00+00'", 4, "8.5");           // at end: out
    insert_sample("'2023-12-31 23:59:59.999999+00'", 4, "9.5");    // before start: out

    // The end is given in microseconds: 1704070800000000 is 1704067200 + 3600 seconds, 2024-01-01
    // 01:00:00 UTC, so the 01:00 row is excluded.
    const SampleArray samples =
        export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", TimeBound::from_unix_micros(1704070800000000));
    SampleArray expected;
    expected.push_back(at(0), 2, 1.5);
    expected.push_back(at(1), 1, 2.5);
    // The 00:20 row, inserted sixth, lands third: at(1200000000) is 1200 seconds in, and
    // at(3599999999) is 00:59:59.999999.
    expected.push_back(at(1200000000), 9, 7.0);
    expected.push_back(at(3599999999), 5, -6.25);
    EXPECT_TRUE(same_bits(samples, expected));

    // Bounds with their own offset denote the same instants.
    const SampleArray again = export_tsdata_binary(conn(), "2024-01-01 08:00:00+08", "2024-01-01 09:00:00+08");
    EXPECT_TRUE(same_bits(again, expected));
}

TEST_F(ExportTest, EmptyRangeGivesEmptyArray) {
    insert_sample("'2024-01-01 00:00:00+00'", 1, "1");
    // A range with no rows gives an empty array rather than an error.
    EXPECT_TRUE(export_tsdata_binary(conn(), "2025-01-01 00:00:00+00", "2025-01-02 00:00:00+00").empty());
}

// One array read range after range: each read leaves only its own samples, in the room the
// earlier ones left.
TEST_F(ExportTest, AnArrayReadAgainHoldsOnlyTheNewRange) {
    insert_sample("'2024-01-01 00:00:00+00'", 1, "1");
    insert_sample("'2024-01-01 00:00:01+00'", 2, "2");
    insert_sample("'2024-01-02 00:00:00+00'", 3, "3");
    SampleArray samples;
    // The unordered variant fills a caller-owned array and takes the value type as given instead
    // of detecting it.
    export_tsdata_binary_unordered(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00", "float4", samples);
    ASSERT_EQ(samples.size(), 2u);
    // The capacity after the first read is kept, to show that the second read reuses the same room
    // instead of shrinking or regrowing it.
    const std::size_t room = samples.capacity();
    export_tsdata_binary_unordered(conn(), "2024-01-02 00:00:00+00", "2024-01-03 00:00:00+00", "float4", samples);
    SampleArray expected;
    expected.push_back(at(86400000000), 3, 3.0);
    EXPECT_TRUE(same_bits(samples, expected));
    EXPECT_EQ(samples.capacity(), room);
    // A range with no rows leaves the array empty, not holding the previous range's sample.
    export_tsdata_binary_unordered(conn(), "2025-01-01 00:00:00+00", "2025-01-02 00:00:00+00", "float4", samples);
    EXPECT_TRUE(samples.empty());
}

TEST_F(ExportTest, RealColumnValuesAreWidenedExactly) {
    insert_sample("'2024-01-01 00:00:00+00'", 1, "0.1");
    insert_sample("'2024-01-01 00:00:01+00'", 1, "'Infinity'");
    for (const char* type : {"float4", "float8"}) {
        const SampleArray samples =
            export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00", type);
        ASSERT_EQ(samples.size(), 2u) << type;
        // The real column stores the float nearest 0.1. Widening it keeps that float exactly,
        // 0.100000001490116119384765625, whether it is read as float4 or float8, and Infinity
        // passes unchanged.
        EXPECT_EQ(samples.value[0], 0.100000001490116119384765625) << type;
        EXPECT_EQ(samples.value[1], std::numeric_limits<double>::infinity()) << type;
    }
}

TEST_F(ExportTest, DoublePrecisionColumnKeepsAllBitsAsFloat8) {
    use_plain_tsdata(conn(), "double precision");
    insert_sample("'2024-01-01 00:00:00+00'", 1, "0.1");
    insert_sample("'2024-01-01 00:00:01+00'", 1, "1e300");
    const SampleArray wide = export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00", "float8");
    ASSERT_EQ(wide.size(), 2u);
    // In a double precision column, a float8 read returns the stored doubles unchanged.
    EXPECT_EQ(wide.value[0], 0.1);
    EXPECT_EQ(wide.value[1], 1e300);
    // Read as float4 the server casts each value to the nearest real first, and refuses one
    // beyond the real range.
    const SampleArray narrow =
        export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-01 00:00:01+00", "float4");
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow.value[0], static_cast<double>(0.1f));
    try {
        export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00", "float4");
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
        EXPECT_EQ(e.sqlstate(), "22003");
    }
    // The connection still answers after the refused read.
    EXPECT_EQ(value("SELECT 1"), "1");
}

TEST_F(ExportTest, NullValueIsRefusedAndTheConnectionStaysUsable) {
    insert_sample("'2024-01-01 00:00:00+00'", 1, "1");
    insert_sample("'2024-01-01 00:00:01+00'", 1, "NULL");
    insert_sample("'2024-01-01 00:00:02+00'", 1, "3");
    for (const char* type : {"float4", "float8"}) {
        // A NULL value is refused as invalid_value for either value type.
        EXPECT_EQ(
            error_of([&] { export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00", type); },
                     ErrorKind::invalid_value),
            "检测到 NULL 或非定宽字段，请改用 CSV 导出路径");
        // Afterwards no transaction is left open and the three stored rows are untouched.
        EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
        EXPECT_EQ(value("SELECT count(*) FROM tsdata"), "3");
    }
}

TEST_F(ExportTest, BadValueTypeFailsBeforeAnythingIsSent) {
    // The value type is checked before the connection is used, so the null connection is never
    // touched: only float4 and float8 are accepted, and real is refused.
    EXPECT_EQ(
        error_of([&] { export_tsdata_binary(nullptr, "2024-01-01", "2024-01-02", "real"); }, ErrorKind::invalid_value),
        "value_type 只能是 float4 或 float8");
}

TEST_F(ExportTest, BoundsAreQuotedLiteralsNeverStatementText) {
    insert_sample("'2024-01-01 00:00:00+00'", 1, "1");
    // This bound closes a quote and appends OR true. It reaches the server as one timestamptz
    // literal, so it fails to parse with 22007 instead of widening the filter.
    const std::string injected = "2024-01-01 00:00:00+00'::timestamptz OR true OR '";
    try {
        export_tsdata_binary(conn(), injected, "2024-01-02 00:00:00+00");
        FAIL() << "the bound was not taken as one literal";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
        EXPECT_EQ(e.sqlstate(), "22007");  // invalid_datetime_format
    }
    EXPECT_EQ(value("SELECT 1"), "1");
}

TEST_F(ExportTest, ServerRefusalKeepsSqlstateAndConnection) {
    exec("DROP TABLE tsdata CASCADE");
    try {
        export_tsdata_binary(conn(), "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00");
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
        // With tsdata dropped, the error keeps SQLSTATE 42P01 (undefined table), and the server's
        // report names the table.
        EXPECT_EQ(e.sqlstate(), "42P01");
        EXPECT_NE(std::string(e.what()).find("tsdata"), std::string::npos);
    }
    EXPECT_EQ(value("SELECT 1"), "1");
}

// The unordered statement gives the same samples and bit-identical doubles as the export
// statement, whose EXTRACT(EPOCH ...)::float8 the server computes: over the whole timestamptz
// range (where microseconds exceed 2^53 and the client's division alone would round twice),
// both infinities, instants a microsecond apart and 50,000 pseudo-random ones.
TEST_F(ExportTest, UnorderedExportGivesTheExportStatementsTimes) {
    use_plain_tsdata(conn(), "double precision");
    const char* const instants[] = {"-infinity",
                                    "4713-11-24 00:00:00+00 BC",
                                    "4713-11-24 00:00:00.000001+00 BC",
                                    "0001-01-01 00:00:00.999999+00",
                                    "1600-02-29 12:34:56.123457+00",
                                    "1685-06-01 00:00:00.000001+00",
                                    "1969-12-31 23:59:59.999999+00",
                                    "1970-01-01 00:00:00+00",
                                    "1970-01-01 00:00:00.000001+00",
                                    "2000-01-01 00:00:00+00",
                                    "2024-01-01 00:00:00.000001+00",
                                    "2255-06-05 23:47:34.740992+00",
                                    "2255-06-05 23:47:34.740993+00",
                                    "2300-01-01 00:00:00.000001+00",
                                    "9999-12-31 23:59:59.999999+00",
                                    "100000-01-01 00:00:00.5+00",
                                    "294276-12-31 23:59:59.999999+00",
                                    "infinity"};
    // The fixed instants get tags 1 to 18, so sorting by tag puts -infinity at index 0 and the
    // 294276 instant, tag 17, at index 16.
    int tag = 0;
    for (const char* instant : instants)
        insert_sample(std::string("'") + instant + "'", ++tag, "1");
    // A fixed seed makes the 40,000 random instants the same on every run.
    exec("SELECT setseed(0.25)");
    // Random instants from 4713 BC onward, each at a random microsecond of its day, with tags 101
    // to 40100.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value) "
        "SELECT timestamptz '4713-11-24 00:00:00+00 BC' + make_interval(days => trunc(random() * 1.07e8)::int) "
        "+ make_interval(secs => trunc(random() * 86400e6) / 1e6), 100 + k, k FROM generate_series(1, 40000) k");
    // Ten thousand instants one microsecond apart from 2024-01-01, with tags 50001 to 60000.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value) "
        "SELECT timestamptz '2024-01-01 00:00:00+00' + make_interval(secs => k / 1e6), 50000 + k, k "
        "FROM generate_series(1, 10000) k");
    const TimeBound start("-infinity");
    const TimeBound end("infinity");
    // The unordered export returns rows in no fixed order; because every tag is distinct, sorting
    // both arrays by tag lines them up sample for sample.
    const auto sorted = [](SampleArray samples) {
        std::vector<TsdataRecord> records;
        for (std::size_t i = 0; i < samples.size(); ++i)
            records.push_back(samples[i]);
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.tag_id < b.tag_id; });
        SampleArray out;
        for (const auto& record : records)
            out.push_back(record);
        return out;
    };
    // The end bound is exclusive: all but 'infinity' itself.
    const SampleArray expected = export_tsdata_binary(conn(), start, end, "float8");
    const SampleArray got = export_tsdata_binary_unordered(conn(), start, end, "float8");
    // 18 fixed rows plus 50,000 generated rows, minus the excluded infinity, gives 50,017.
    ASSERT_EQ(expected.size(), 50000u + std::size(instants) - 1);
    EXPECT_TRUE(same_bits(sorted(got), sorted(expected)));
    // The extremes themselves, against the server's own double.
    const SampleArray extremes = sorted(got);
    EXPECT_EQ(extremes.time_stamp[0], -std::numeric_limits<double>::infinity());
    // Index 16, the latest finite instant, is compared with the server's own float8 text parsed
    // back by stod.
    EXPECT_EQ(extremes.time_stamp[16], std::stod(value("SELECT EXTRACT(EPOCH FROM timestamptz "
                                                       "'294276-12-31 23:59:59.999999+00')::float8::text")));
}

}  // namespace
}  // namespace zelq::streamrail
