/*
 * Checks how _csv_field turns each JsonValue kind into a single CSV field, how append_csv_field
 * builds up a row line, and that an empty insert that does not clear returns before it uses the
 * connection.
 */
#include "csv_bulk_insert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelq::streamrail {
namespace {

struct FieldCase {
    JsonValue value;
    std::string field;
};

TEST(CsvField, ValueKinds) {
    const double inf = std::numeric_limits<double>::infinity();
    // An absent value is an empty unquoted field while the empty text is quoted, which keeps NULL
    // apart from empty; every text is quoted, with inner quotes doubled. Whole doubles keep a .0
    // until 1e16, where the exponent form starts, and small values switch to it below 0.0001.
    // Objects print with ", " and ": " in insertion order, NaN and infinity become NaN and
    // Infinity inside JSON, and the whole JSON text is then quoted like a string.
    const FieldCase cases[] = {
        {JsonValue(), ""},
        {JsonValue(""), "\"\""},
        {JsonValue(true), "t"},
        {JsonValue(false), "f"},
        {JsonValue(3), "3"},
        {JsonValue(0), "0"},
        {JsonValue(-7), "-7"},
        {JsonValue::integer_from_text("123456789012345678901234567890"), "123456789012345678901234567890"},
        {JsonValue(2.5), "2.5"},
        {JsonValue(100.0), "100.0"},
        {JsonValue(1e16), "1e+16"},
        {JsonValue(1e15), "1000000000000000.0"},
        {JsonValue(1e-5), "1e-05"},
        {JsonValue(0.0001), "0.0001"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(1.5e300), "1.5e+300"},
        {JsonValue(0.0), "0.0"},
        {JsonValue(-0.0), "-0.0"},
        {JsonValue(inf), "inf"},
        {JsonValue(-inf), "-inf"},
        {JsonValue(std::nan("")), "nan"},
        {JsonValue("a\"b"), "\"a\"\"b\""},
        {JsonValue("\"\""), "\"\"\"\"\"\""},
        {JsonValue("x,y"), "\"x,y\""},
        {JsonValue("line1\nline2\r\n"), "\"line1\nline2\r\n\""},
        {JsonValue("C:\\dir\\n"), "\"C:\\dir\\n\""},
        {JsonValue("温度传感器 #1"), "\"温度传感器 #1\""},
        {JsonValue(JsonObject{{"k", "v"}}), "\"{\"\"k\"\": \"\"v\"\"}\""},
        {JsonValue(JsonArray{1, 2.5, "x", nullptr, true}), "\"[1, 2.5, \"\"x\"\", null, true]\""},
        {JsonValue(JsonObject{{"名称", "压力"}, {"b", JsonArray{std::nan(""), inf}}, {"a", "q\"\n"}}),
         "\"{\"\"名称\"\": \"\"压力\"\", \"\"b\"\": [NaN, Infinity], \"\"a\"\": \"\"q\\\"\"\\n\"\"}\""},
        {JsonValue(JsonObject{}), "\"{}\""},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(_csv_field(c.value), c.field) << c.field;
    }
}

TEST(CsvField, RowLineShape) {
    // An absent value, the empty text, true, 3 and 2.5 make: ,"",t,3,2.5
    std::string line;
    const CsvRow row = {JsonValue(), JsonValue(""), JsonValue(true), JsonValue(3), JsonValue(2.5)};
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            line.push_back(',');
        }
        // append_csv_field only appends the field; the comma between fields is left to the caller.
        append_csv_field(line, row[i]);
    }
    EXPECT_EQ(line, ",\"\",t,3,2.5");
}

TEST(CsvField, EmptyRowsWithoutClearingTouchNothing) {
    // No rows and no clearing: the connection is not used at all.
    EXPECT_EQ(bulk_insert_rows(nullptr, "tags", {"tag_id"}, {}), 0);
}

}  // namespace
}  // namespace zelq::streamrail
