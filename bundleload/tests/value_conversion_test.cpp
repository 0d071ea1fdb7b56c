/*
 * Checks convert_value_by_type, which turns a raw value into the form a column of a given type
 * name expects, or into null when it cannot. A table of cases covers null words, the integer,
 * floating and boolean groups, and the text fallback. Separate tests cover infinities, NaN and
 * out-of-range exponents.
 */
#include "value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelq::bundleload {
namespace {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

// One row of the table: the input value, the column type name, and the result expected.
struct Case {
    JsonValue value;
    std::string type;
    JsonValue expected;
};

TEST(ValueConversionTest, ConvertsByColumnType) {
    // Rules the table pins down. Type names are case-sensitive, so INTEGER and bool fall through
    // to the text form. The null words match NULL and null but not Null. Integer text may carry
    // surrounding whitespace, a plus sign and leading zeros, but not a fraction or underscores.
    // Reals are truncated toward zero (42.7 gives 42, -42.7 gives -42). Digits beyond 64 bits stay
    // a big integer. Boolean words are case-insensitive but not trimmed, and only 0 and 1 count as
    // numbers.
    const std::vector<Case> cases = {
        // null words, whatever the type
        {JsonValue(), "integer", JsonValue()},
        {"NULL", "text", JsonValue()},
        {"[null]", "boolean", JsonValue()},
        {"null", "real", JsonValue()},
        {"", "text", JsonValue()},
        {"Null", "text", "Null"},
        // integer group
        {"42", "integer", 42},
        {" 42 ", "integer", 42},
        {"\t-7\n", "int8", -7},
        {"+5", "int2", 5},
        {"007", "bigint", 7},
        {"12.5", "integer", JsonValue()},
        {"abc", "smallint", JsonValue()},
        {"1_000", "integer", JsonValue()},
        {42.7, "int4", 42},
        {-42.7, "int4", -42},
        {std::nan(""), "integer", JsonValue()},
        {true, "integer", 1},
        {false, "int8", 0},
        {JsonArray{1}, "integer", JsonValue()},
        {"123456789012345678901234567890", "bigint", JsonValue::integer_from_text("123456789012345678901234567890")},
        // floating group
        {"3.5", "numeric", 3.5},
        {" -1e3 ", "float8", -1000.0},
        {"abc", "real", JsonValue()},
        {7, "double precision", 7.0},
        {true, "float4", 1.0},
        {".5", "real", 0.5},
        {JsonObject{{"a", 1}}, "numeric", JsonValue()},
        // boolean group
        {"TRUE", "boolean", true},
        {"Yes", "boolean", true},
        {"y", "boolean", true},
        {"0", "boolean", false},
        {"F", "boolean", false},
        {"no", "boolean", false},
        {1, "boolean", true},
        {0, "boolean", false},
        {"ja", "boolean", JsonValue()},
        {" true", "boolean", JsonValue()},
        {false, "boolean", false},
        {2, "boolean", JsonValue()},
        // everything else: the text form
        {"t", "bool", "t"},
        {12, "text", "12"},
        {2.0, "text", "2.0"},
        {1e16, "varchar", "1e+16"},
        {"abc", "INTEGER", "abc"},
        {true, "text", "True"},
        {JsonObject{{"键", "值"}}, "jsonb", "{\"键\": \"值\"}"},
    };
    // On failure, the message shows input, type and result as JSON, so the failing row can be
    // found without an index.
    for (const auto& c : cases) {
        const JsonValue result = convert_value_by_type(c.value, c.type);
        EXPECT_EQ(result, c.expected) << zelq::write_json_line(c.value) << " as " << c.type << " gave "
                                      << zelq::write_json_line(result);
    }
}

// Special texts are accepted for real types. An exponent too large overflows to infinity, while
// one too small becomes exactly 0.0 rather than an error.
TEST(ValueConversionTest, SpecialRealTexts) {
    EXPECT_TRUE(std::isinf(convert_value_by_type("inf", "real").as_double()));
    EXPECT_LT(convert_value_by_type("-Infinity", "float8").as_double(), 0.0);
    EXPECT_TRUE(std::isnan(convert_value_by_type("NaN", "numeric").as_double()));
    EXPECT_TRUE(std::isinf(convert_value_by_type("1e999", "real").as_double()));
    EXPECT_EQ(convert_value_by_type("1e-999", "real"), JsonValue(0.0));
}

// An infinite real for an integer column throws InvalidValueError, whereas NaN for an integer
// column gives null.
TEST(ValueConversionTest, AnInfiniteRealForAnIntegerColumnIsAnError) {
    EXPECT_THROW(convert_value_by_type(std::numeric_limits<double>::infinity(), "integer"), InvalidValueError);
    EXPECT_THROW(convert_value_by_type(-std::numeric_limits<double>::infinity(), "int2"), InvalidValueError);
}

}  // namespace
}  // namespace zelq::bundleload
