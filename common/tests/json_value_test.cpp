/*
 * Tests the JSON value model, reader and writers together: parse_json builds a JsonValue that the
 * compact, line and document writers render, and round-trip tests feed each layout back to the
 * reader. The cases fix rules both sides share: integer, big integer and real kept apart, NaN and
 * Infinity as bare tokens, members in insertion order with a repeated key keeping its first place
 * and last value, and parse errors located by line, column and character offset.
 */
#include "json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zelq {
namespace {

// Every kind of value, Chinese text and emoji, escapes, big and non-finite numbers.
const char* const sample_text =
    R"({"名称":"温度😀","b":1.50,"c":true,"d":[1,2],"e":null,"f":{"g":"a\nb\u0001)"
    "\x7f"
    R"(\t\"\\"},"h":1e16,"i":12345678901234567890123,"j":[],"k":{},"l":NaN,"m":-Infinity,"n":1.0,"o":-0.0})";

TEST(JsonWriters, CompactForm) {
    // Compact form has no blanks; 1.50 loses its trailing zero, the real 1e16 comes out as 1e+16,
    // 1.0 and -0.0 keep their point as reals, and the 23-digit integer is written digit for digit.
    EXPECT_EQ(write_json_compact(parse_json(sample_text)),
              "{\"名称\":\"温度😀\",\"b\":1.5,\"c\":true,\"d\":[1,2],\"e\":null,"
              "\"f\":{\"g\":\"a\\nb\\u0001\x7f\\t\\\"\\\\\"},\"h\":1e+16,"
              "\"i\":12345678901234567890123,\"j\":[],\"k\":{},\"l\":NaN,\"m\":-Infinity,"
              "\"n\":1.0,\"o\":-0.0}");
}

TEST(JsonWriters, LineForm) {
    // The line form differs from compact only by a blank after each colon and comma.
    EXPECT_EQ(write_json_line(parse_json(sample_text)),
              "{\"名称\": \"温度😀\", \"b\": 1.5, \"c\": true, \"d\": [1, 2], \"e\": null, "
              "\"f\": {\"g\": \"a\\nb\\u0001\x7f\\t\\\"\\\\\"}, \"h\": 1e+16, "
              "\"i\": 12345678901234567890123, \"j\": [], \"k\": {}, \"l\": NaN, "
              "\"m\": -Infinity, \"n\": 1.0, \"o\": -0.0}");
    EXPECT_EQ(write_json_line(JsonObject{{"k", "v"}}), "{\"k\": \"v\"}");
}

TEST(JsonWriters, DocumentForm) {
    // The document form puts each member and element on its own line, indented two blanks per
    // level, with no line break after the closing brace.
    EXPECT_EQ(write_json_document(parse_json(sample_text)),
              "{\n"
              "  \"名称\": \"温度😀\",\n"
              "  \"b\": 1.5,\n"
              "  \"c\": true,\n"
              "  \"d\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"e\": null,\n"
              "  \"f\": {\n"
              "    \"g\": \"a\\nb\\u0001\x7f\\t\\\"\\\\\"\n"
              "  },\n"
              "  \"h\": 1e+16,\n"
              "  \"i\": 12345678901234567890123,\n"
              "  \"j\": [],\n"
              "  \"k\": {},\n"
              "  \"l\": NaN,\n"
              "  \"m\": -Infinity,\n"
              "  \"n\": 1.0,\n"
              "  \"o\": -0.0\n"
              "}");
}

TEST(JsonWriters, DocumentNestingEmptiesAndLineSeparator) {
    const JsonValue value =
        JsonArray{JsonArray{}, JsonObject{}, JsonArray{JsonArray{1}}, JsonObject{{"a", JsonArray{}}}};
    // Empty arrays and objects stay as [] and {} at any depth; only non-empty containers open new
    // lines.
    EXPECT_EQ(write_json_document(value),
              "[\n  [],\n  {},\n  [\n    [\n      1\n    ]\n  ],\n  {\n    \"a\": []\n  }\n]");
    // The second argument replaces the line separator; indentation is unchanged.
    EXPECT_EQ(write_json_document(JsonObject{{"a", 1}, {"b", JsonObject{{"c", 2.0}}}}, "\r\n"),
              "{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": 2.0\r\n  }\r\n}");
    EXPECT_EQ(write_json_document(JsonObject{}), "{}");
    EXPECT_EQ(write_json_document(JsonArray{}), "[]");
    EXPECT_EQ(write_json_document("text"), "\"text\"");
    EXPECT_EQ(write_json_document(nullptr), "null");
}

struct NumberCase {
    JsonValue value;
    const char* expected;
};

TEST(JsonWriters, NumbersKeepIntegerAndRealApart) {
    // Integers are written without a point and reals always with a point or an exponent, so 1 and
    // 1.0 differ. A real takes the shortest text that reads back to the same double, as 0.1 + 0.2
    // gives 0.30000000000000004; very small or large ones switch to exponent form with at least
    // two exponent digits, as 0.00001 gives 1e-05.
    const NumberCase cases[] = {
        {JsonValue(1), "1"},
        {JsonValue(1.0), "1.0"},
        {JsonValue(-7), "-7"},
        {JsonValue(0), "0"},
        {JsonValue(0.0), "0.0"},
        {JsonValue(-0.0), "-0.0"},
        {JsonValue(2.0), "2.0"},
        {JsonValue(0.00001), "1e-05"},
        {JsonValue(1.5e16), "1.5e+16"},
        {JsonValue(0.1 + 0.2), "0.30000000000000004"},
        {JsonValue(123456789012345680.0), "1.2345678901234568e+17"},
        {JsonValue(5e-324), "5e-324"},
        {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JsonValue(std::nan("")), "NaN"},
        {JsonValue(std::numeric_limits<double>::infinity()), "Infinity"},
        {JsonValue(-std::numeric_limits<double>::infinity()), "-Infinity"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(), "null"},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three writers agree on a scalar, since layout only touches containers.
        EXPECT_EQ(write_json_compact(c.value), c.expected);
        EXPECT_EQ(write_json_line(c.value), c.expected);
        EXPECT_EQ(write_json_document(c.value), c.expected);
    }
}

struct QuoteCase {
    std::string text;
    std::string expected;
};

TEST(JsonWriters, StringEscapes) {
    const QuoteCase cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"del\x7f", "\"del\x7f\""},
        {"/slash/", R"("/slash/")"},
        {"中文 ✓ 😀", "\"中文 ✓ 😀\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028 stays raw
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(json_quote(c.text), c.expected);
        EXPECT_EQ(write_json_compact(JsonValue(c.text)), c.expected);
    }
    EXPECT_EQ(write_json_compact(JsonObject{{"键\n", "值"}}), "{\"键\\n\":\"值\"}");
}

TEST(JsonReader, KeepsMemberOrder) {
    // Members come back in text order, not sorted: z before a, nested objects likewise.
    const JsonValue value = parse_json(R"({"z":1,"a":2,"m":{"y":1,"b":2},"中":3})");
    const JsonObject& object = value.as_object();
    ASSERT_EQ(object.size(), 4u);
    const char* keys[] = {"z", "a", "m", "中"};
    std::size_t i = 0;
    for (const JsonMember& member : object)
        EXPECT_EQ(member.first, keys[i++]);
    EXPECT_EQ(write_json_compact(value), R"({"z":1,"a":2,"m":{"y":1,"b":2},"中":3})");
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    const JsonValue value = parse_json(R"({"a":1,"b":2,"a":3})");
    // The repeated a keeps the first slot but takes the value 3, so a still comes before b.
    EXPECT_EQ(write_json_compact(value), R"({"a":3,"b":2})");
}

struct KindCase {
    const char* text;
    JsonValue::Kind kind;
    const char* written;
};

TEST(JsonReader, NumberKinds) {
    // A number without fraction or exponent is an integer when it fits in int64 and a big_integer
    // otherwise, keeping its digits: 9223372036854775807 is an integer, one more is a big_integer.
    // A fraction or exponent makes it real even when whole (1e2 gives 100.0); overflow gives
    // Infinity or -Infinity, underflow 0.0, and the integer -0 loses its sign. An escaped
    // surrogate pair joins into one character.
    const KindCase cases[] = {
        {"1", JsonValue::Kind::integer, "1"},
        {"-0", JsonValue::Kind::integer, "0"},
        {"1.0", JsonValue::Kind::real, "1.0"},
        {"1.50", JsonValue::Kind::real, "1.5"},
        {"1e2", JsonValue::Kind::real, "100.0"},
        {"1E-5", JsonValue::Kind::real, "1e-05"},
        {"-0.0", JsonValue::Kind::real, "-0.0"},
        {"9223372036854775807", JsonValue::Kind::integer, "9223372036854775807"},
        {"-9223372036854775808", JsonValue::Kind::integer, "-9223372036854775808"},
        {"9223372036854775808", JsonValue::Kind::big_integer, "9223372036854775808"},
        {"-9223372036854775809", JsonValue::Kind::big_integer, "-9223372036854775809"},
        {"123456789012345678901234567890", JsonValue::Kind::big_integer, "123456789012345678901234567890"},
        {"123456789012345680.0", JsonValue::Kind::real, "1.2345678901234568e+17"},
        {"0.1", JsonValue::Kind::real, "0.1"},
        {"4.9e-324", JsonValue::Kind::real, "5e-324"},
        {"1e400", JsonValue::Kind::real, "Infinity"},
        {"-1e400", JsonValue::Kind::real, "-Infinity"},
        {"1e-400", JsonValue::Kind::real, "0.0"},
        {"NaN", JsonValue::Kind::real, "NaN"},
        {"Infinity", JsonValue::Kind::real, "Infinity"},
        {"-Infinity", JsonValue::Kind::real, "-Infinity"},
        {" true ", JsonValue::Kind::boolean, "true"},
        {"\tnull\n", JsonValue::Kind::null, "null"},
        {R"("\ud83d\ude00\u4e2d")", JsonValue::Kind::string, "\"😀中\""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonValue value = parse_json(c.text);
        EXPECT_EQ(value.kind(), c.kind);
        EXPECT_EQ(write_json_compact(value), c.written);
    }
}

TEST(JsonReader, NumbersBeyondTheRangeOfADouble) {
    const std::string huge = "1" + std::string(400, '0');
    // Integers of any length are kept as text, while reals beyond range become Infinity.
    const JsonValue value = parse_json("[1e400, " + huge + ", -" + huge + ", 2, {\"x\": -1E+999}, 3.5]");
    EXPECT_EQ(write_json_compact(value), "[Infinity," + huge + ",-" + huge + ",2,{\"x\":-Infinity},3.5]");
    EXPECT_EQ(value.as_array()[1].kind(), JsonValue::Kind::big_integer);
    // Positions of later errors are not shifted by the numbers read aside.
    try {
        parse_json("[" + huge + ", x]");
        ADD_FAILURE() << "no error";
    } catch (const JsonParseError& error) {
        // The bracket is offset 0 and the 401 digits fill offsets 1 to 401; comma and blank
        // follow, so x sits at 404.
        EXPECT_EQ(error.char_offset(), 404u);
    }
}

TEST(JsonReader, BareNonFiniteTokensRoundTrip) {
    const JsonValue value = parse_json("[NaN, Infinity, -Infinity, 1.5]");
    const JsonArray& array = value.as_array();
    ASSERT_EQ(array.size(), 4u);
    EXPECT_TRUE(std::isnan(array[0].as_double()));
    EXPECT_EQ(array[1].as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(array[2].as_double(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(write_json_document(value), "[\n  NaN,\n  Infinity,\n  -Infinity,\n  1.5\n]");
    // NaN compares equal to NaN here, which lets the round trip be checked with ==.
    EXPECT_EQ(parse_json(write_json_document(value)), value);
}

TEST(JsonReader, DocumentRoundTripsThroughTheWriters) {
    const JsonValue value = parse_json(sample_text);
    // Each layout, the CRLF document included, parses back to a value equal to the source.
    EXPECT_EQ(parse_json(write_json_document(value)), value);
    EXPECT_EQ(parse_json(write_json_line(value)), value);
    EXPECT_EQ(parse_json(write_json_compact(value)), value);
    EXPECT_EQ(parse_json(write_json_document(value, "\r\n")), value);
}

struct BadCase {
    std::string text;
    std::size_t line;
    std::size_t column;
    std::size_t char_offset;
};

TEST(JsonReader, MalformedTextThrowsWithPosition) {
    const BadCase cases[] = {
        {"", 1, 1, 0},           {"   ", 1, 4, 3},
        {"{", 1, 2, 1},          {"[1 2]", 1, 4, 3},
        {"{\"a\":1}x", 1, 8, 7}, {"{\"a\"\n:\n  tru}", 3, 6, 12},
        {"\"中文\" x", 1, 6, 5}, {"[01]", 1, 3, 2},
        {"{\"a\":1,}", 1, 8, 7}, {"[\"a\x01\"]", 1, 4, 3},
        {"\"\xff\"", 1, 2, 1},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_json(c.text);
            ADD_FAILURE() << "no error";
        } catch (const JsonParseError& error) {
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.column(), c.column);
            EXPECT_EQ(error.char_offset(), c.char_offset);
            EXPECT_FALSE(error.reason().empty());
            const std::string expected_tail = ": line " + std::to_string(c.line) + " column " +
                                              std::to_string(c.column) + " (char " + std::to_string(c.char_offset) +
                                              ")";
            const std::string what = error.what();
            EXPECT_EQ(what, error.reason() + expected_tail);
        }
    }
}

TEST(JsonReader, RefusesTooDeepNesting) {
    // Nesting is capped at exactly 1000 levels, shown by one case on each side of the bound.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    EXPECT_THROW(parse_json(deep), JsonParseError);
    const std::string fine = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_NO_THROW(parse_json(fine));
}

TEST(JsonValueModel, AccessorsAndLookup) {
    // find gives null for a missing key and for a value that is not an object; as_int64 refuses a
    // real and an integer beyond int64, while as_double takes any number, turning the big integer
    // into 1e20.
    JsonValue value = parse_json(R"({"tables":{"tags":{"row_count":3,"data":[]}},"n":2.5,"big":99999999999999999999})");
    const JsonValue* tags = value.find("tables")->find("tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->as_object().at("row_count").as_int64(), 3);
    EXPECT_TRUE(tags->as_object().at("data").as_array().empty());
    EXPECT_EQ(value.find("missing"), nullptr);
    EXPECT_EQ(value.find("n")->find("x"), nullptr);  // not an object
    EXPECT_EQ(value.find("n")->as_double(), 2.5);
    EXPECT_EQ(JsonValue(3).as_double(), 3.0);
    EXPECT_TRUE(value.find("big")->is_integer());
    EXPECT_EQ(value.find("big")->integer_text(), "99999999999999999999");
    EXPECT_EQ(value.find("big")->as_double(), 1e20);
    EXPECT_THROW(value.find("big")->as_int64(), JsonTypeError);
    EXPECT_THROW(value.find("n")->as_int64(), JsonTypeError);
    EXPECT_THROW(value.find("n")->as_string(), JsonTypeError);
    EXPECT_THROW(value.as_object().at("missing"), JsonTypeError);
    EXPECT_THROW(JsonValue("x").as_object(), JsonTypeError);
    EXPECT_THROW(JsonValue::integer_from_text("1.0"), JsonTypeError);
    EXPECT_EQ(JsonValue::integer_from_text("-42").as_int64(), -42);
}

TEST(JsonValueModel, ObjectEditingKeepsOrder) {
    JsonObject object;
    // set and operator[] keep a replaced key at its first position; new keys from set, operator[]
    // or push_back go to the end.
    object.set("b", 1);
    object.set("a", 2);
    object["c"] = "three";
    object.set("b", 10);  // replaced in place
    object["a"] = JsonArray{1, 2};
    object.push_back("d", nullptr);
    EXPECT_EQ(write_json_compact(object), R"({"b":10,"a":[1,2],"c":"three","d":null})");
    EXPECT_TRUE(object.erase("a"));
    EXPECT_FALSE(object.erase("a"));
    EXPECT_FALSE(object.contains("a"));
    EXPECT_EQ(write_json_compact(object), R"({"b":10,"c":"three","d":null})");
    // An initializer list with a repeated key follows the parser's rule: first place, last value.
    const JsonObject literal{{"x", 1}, {"y", 2}, {"x", 3}};
    EXPECT_EQ(write_json_compact(literal), R"({"x":3,"y":2})");
}

TEST(JsonValueModel, EqualityTellsIntegerFromReal) {
    // Equality compares kind as well as value, and member order as well as members.
    EXPECT_NE(JsonValue(1), JsonValue(1.0));
    EXPECT_EQ(JsonValue(1), JsonValue(1LL));
    EXPECT_EQ(JsonValue(std::nan("")), JsonValue(std::nan("")));
    EXPECT_NE(parse_json(R"({"a":1,"b":2})"), parse_json(R"({"b":2,"a":1})"));
    EXPECT_EQ(parse_json(R"({"a":[1,"x",null]})"), JsonValue(JsonObject{{"a", JsonArray{1, "x", nullptr}}}));
    EXPECT_NE(JsonValue("1"), JsonValue(1));
    EXPECT_NE(JsonValue(nullptr), JsonValue(false));
}

TEST(JsonValueModel, ConstructorsPickTheRightKind) {
    EXPECT_EQ(JsonValue(true).kind(), JsonValue::Kind::boolean);
    // Each integral type shown gives integer and float gives real; the uint64 maximum, beyond
    // int64, becomes big_integer.
    EXPECT_EQ(JsonValue(static_cast<short>(3)).kind(), JsonValue::Kind::integer);
    EXPECT_EQ(JsonValue(3u).kind(), JsonValue::Kind::integer);
    EXPECT_EQ(JsonValue(2.5f).kind(), JsonValue::Kind::real);
    EXPECT_EQ(JsonValue("text").kind(), JsonValue::Kind::string);
    EXPECT_EQ(JsonValue(std::string("text")).kind(), JsonValue::Kind::string);
    EXPECT_EQ(JsonValue(std::numeric_limits<std::uint64_t>::max()).kind(), JsonValue::Kind::big_integer);
}

}  // namespace
}  // namespace zelq
