/*
 * Checks the fixed pieces of the binary COPY format without a server: the header and trailer
 * bytes, the row widths for each value type, the export SQL, the conversions between Unix seconds
 * and the server's microsecond clock, the printable form that error messages use for bytes, and
 * the bytes encode_import_rows writes. The time tests pair the two conversions so that a time
 * exported and imported again keeps its exact microsecond.
 */
#include "copy_format.h"
#include "binary_export.h"
#include "import_row_encoder.h"
#include "streamrail.h"
#include "streamrail_error.h"
#include "test_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelq::streamrail {
namespace {

// Renders each byte as two upper-case hex digits, high nibble first, with a space between bytes;
// 0x0A becomes "0A", and an empty input gives an empty text.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

TEST(CopyFormat, HeaderAndTrailerBytes) {
    EXPECT_EQ(hex(PGCOPY_SIGNATURE), "50 47 43 4F 50 59 0A FF 0D 0A 00");
    // The header is the signature followed by eight zero bytes, the 32-bit flags word and the
    // 32-bit header extension length.
    EXPECT_EQ(hex(PGCOPY_HEADER), "50 47 43 4F 50 59 0A FF 0D 0A 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(PGCOPY_TRAILER), "FF FF");
    EXPECT_EQ(PG_EPOCH_SECONDS, 946684800);
    EXPECT_EQ(PG_EPOCH_MICROS, 946684800000000);
    EXPECT_EQ(DEFAULT_VALUE_TYPE, "float4");
}

TEST(CopyFormat, RowWidths) {
    // An export float4 row is 30 bytes: a 2-byte field count, then a 4-byte length before each of
    // the 8-byte time, the 4-byte tag and the 4-byte value; float8 widens the value by 4. Import
    // rows are 4 bytes longer, and q_len_offset, equal to the export width, marks where those
    // extra bytes begin.
    EXPECT_EQ(_export_row_dtype("float4").width, 30u);
    EXPECT_EQ(_export_row_dtype("float8").width, 34u);
    EXPECT_EQ(_import_row_dtype("float4").width, 34u);
    EXPECT_EQ(_import_row_dtype("float8").width, 38u);
    EXPECT_EQ(_import_row_dtype("float4").q_len_offset, 30u);
    EXPECT_EQ(_import_row_dtype("float8").q_len_offset, 34u);
}

TEST(CopyFormat, UnknownValueTypeIsKeyError) {
    for (const char* text : {"float16", "FLOAT4", "real", ""}) {
        try {
            _export_row_dtype(text);
            FAIL() << text;
        } catch (const StreamrailError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::key);
            EXPECT_EQ(std::string(e.what()), std::string("未知的 value_type: '") + text + "'");
        }
        EXPECT_THROW(_import_row_dtype(text), StreamrailError);
    }
}

TEST(CopyFormat, BuildExportSql) {
    const std::string float4 = build_export_sql();
    EXPECT_NE(float4.find("SELECT EXTRACT(EPOCH FROM time_stamp)::float8 AS epoch_ts, tag_id::int4 AS tag_id, "
                          "value::float4 AS value FROM public.tsdata"),
              std::string::npos);
    EXPECT_NE(float4.find("(value_quality = 256 OR value_quality IS NULL)"), std::string::npos);
    EXPECT_NE(float4.find("ORDER BY time_stamp ASC) TO STDOUT WITH (FORMAT BINARY)"), std::string::npos);
    EXPECT_EQ(float4.rfind("COPY (", 0), 0u);
    EXPECT_NE(build_export_sql("float8").find("value::float8 AS value"), std::string::npos);
    // build_export_sql accepts only these two names, so text carrying further SQL is refused like
    // any other name; it raises invalid_value, where the row lookups above raise key.
    for (const char* text : {"FLOAT4", "real", "", "float4; DROP TABLE tsdata"}) {
        try {
            build_export_sql(text);
            FAIL() << text;
        } catch (const StreamrailError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::invalid_value);
            EXPECT_STREQ(e.what(), "value_type 只能是 float4 或 float8");
        }
    }
}

struct TimeCase {
    double unix_seconds;
    std::int64_t pg_micros;
};

TEST(CopyFormat, UnixSecondsToServerMicros) {
    // Worked halves: 0.0078125 s is 7812.5 µs and rounds down to the even 7812, while 0.0234375 s
    // is 23437.5 µs and rounds up to 23438.
    const TimeCase cases[] = {
        {946684800.0, 0},
        {946684800.5, 500000},
        {0.0, -PG_EPOCH_MICROS},
        {-0.5, -PG_EPOCH_MICROS - 500000},
        {946684800.000001, 1},
        {946684799.999999, -1},
        // An exact half microsecond goes to the even neighbour, as the server rounds.
        {0.0078125, 7812 - PG_EPOCH_MICROS},
        {-0.0078125, -7812 - PG_EPOCH_MICROS},
        {0.0234375, 23438 - PG_EPOCH_MICROS},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(unix_seconds_to_pg_micros(c.unix_seconds), c.pg_micros) << c.unix_seconds;
    }
}

TEST(CopyFormat, RoundingKeepsEveryMicrosecondThatTruncationLoses) {
    // The doubles the export produces for consecutive microseconds; truncation would move some
    // of them one microsecond early, rounding brings every one back.
    int truncation_losses = 0;
    // The bases lie on both sides of the server's epoch and of the Unix epoch, so the 20000
    // consecutive microseconds after each one cover both positive and negative times.
    for (const std::int64_t base : {std::int64_t{772243200123456}, std::int64_t{-1577836800000000}, std::int64_t{0},
                                    std::int64_t{-PG_EPOCH_MICROS - 3}}) {
        for (std::int64_t k = 0; k < 20000; ++k) {
            const std::int64_t micros = base + k;
            const double seconds = pg_micros_to_unix_seconds(micros);
            ASSERT_EQ(unix_seconds_to_pg_micros(seconds), micros) << micros;
            const auto truncated = static_cast<std::int64_t>(seconds * 1e6) - PG_EPOCH_MICROS;
            truncation_losses += truncated != micros ? 1 : 0;
        }
    }
    // Without at least one loss, the round trip above would also pass with truncation, and the
    // test would not show that rounding is needed.
    EXPECT_GT(truncation_losses, 0);
}

TEST(CopyFormat, ServerMicrosToUnixSeconds) {
    EXPECT_EQ(pg_micros_to_unix_seconds(0), 946684800.0);
    EXPECT_EQ(pg_micros_to_unix_seconds(-PG_EPOCH_MICROS), 0.0);
    EXPECT_EQ(pg_micros_to_unix_seconds(500000), 946684800.5);
    // The int64 extremes map to signed infinity rather than to huge finite times.
    EXPECT_EQ(pg_micros_to_unix_seconds(INT64_MAX), std::numeric_limits<double>::infinity());
    EXPECT_EQ(pg_micros_to_unix_seconds(INT64_MIN), -std::numeric_limits<double>::infinity());
}

TEST(CopyFormat, RepresentableTimes) {
    EXPECT_TRUE(pg_micros_representable(0.0));
    EXPECT_TRUE(pg_micros_representable(-62135596800.0));  // year 1
    EXPECT_FALSE(pg_micros_representable(std::nan("")));
    EXPECT_FALSE(pg_micros_representable(std::numeric_limits<double>::infinity()));
    // 1e13 s is 1e19 µs, beyond the int64 maximum of about 9.2e18, so a finite time can still be
    // refused.
    EXPECT_FALSE(pg_micros_representable(1e13));
}

TEST(CopyFormat, BytesLiteral) {
    // The literal keeps printable ASCII, escapes backslash and the named controls, and writes
    // other bytes as lower-case \x pairs; it uses double quotes only when the bytes hold a single
    // quote and no double quote.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\0", 1), "b'\\x00'"},
        {"", "b''"},
        {"\xff\xff", "b'\\xff\\xff'"},
        {"ab", "b'ab'"},
        {"'", "b\"'\""},
        {"'\"", "b'\\'\"'"},
        {"\\", "b'\\\\'"},
        {"\t\n\r", "b'\\t\\n\\r'"},
        {"\x7f ", "b'\\x7f '"},
    };
    for (const auto& [bytes, literal] : cases) {
        EXPECT_EQ(bytes_literal(bytes), literal);
    }
}

TEST(CopyFormat, ImportRowBytes) {
    SampleArray samples;
    samples.push_back(946684800.5, 7, 0.1);
    samples.push_back(0.0, -2, -1e300);

    std::string float4(2 * 34, '\0');
    // The caller supplies the output buffer, sized here for 2 rows of 34 bytes; the arguments give
    // the first sample and the number of samples to encode.
    encode_import_rows(samples, 0, 2, ValueType::float4, reinterpret_cast<unsigned char*>(float4.data()));
    EXPECT_EQ(hex(float4.substr(0, 34)),
              "00 04 00 00 00 08 00 00 00 00 00 07 A1 20 00 00 00 04 00 00 00 07 00 00 00 04 3D CC CC CD FF FF FF FF");
    // -PG_EPOCH_MICROS, tag -2, a value beyond float range becomes -infinity.
    EXPECT_EQ(hex(float4.substr(34)),
              "00 04 00 00 00 08 FF FC A2 FE C4 C8 20 00 00 00 00 04 FF FF FF FE 00 00 00 04 FF 80 00 00 FF FF FF FF");

    std::string float8(2 * 38, '\0');
    encode_import_rows(samples, 0, 1, ValueType::float8, reinterpret_cast<unsigned char*>(float8.data()));
    EXPECT_EQ(hex(float8.substr(0, 38)),
              "00 04 00 00 00 08 00 00 00 00 00 07 A1 20 00 00 00 04 00 00 00 07 00 00 00 08 3F B9 99 99 99 99 99 9A "
              "FF FF FF FF");
}

TEST(CopyFormat, FirstUnrepresentableTime) {
    SampleArray samples;
    samples.push_back(1.0, 1, 1.0);
    // When every time is representable the result is the sample count, 1 here; the NaN appended at
    // index 1 is then the first bad time, so the answer is again 1.
    EXPECT_EQ(first_unrepresentable_time(samples), 1u);
    samples.push_back(std::numeric_limits<double>::quiet_NaN(), 1, 1.0);
    EXPECT_EQ(first_unrepresentable_time(samples), 1u);
}

}  // namespace
}  // namespace zelq::streamrail
