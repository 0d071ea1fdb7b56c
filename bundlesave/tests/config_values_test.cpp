/*
 * Checks config_value_from_text, which takes a type Oid and the server's text of a value and
 * returns a JSON value. A table of cases compares the compact JSON of each conversion with an
 * expected string. A second test requires text that is not a number, or not JSON, to throw.
 */
#include "config_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One conversion case: type and text are the inputs handed to config_value_from_text.
struct ValueCase {
    Oid type;
    std::string text;
    std::string json;  // compact JSON of the converted value
};

TEST(ConfigValues, EachTypeTakesItsJsonForm) {
    // Worked rows: 9007199254740993 keeps every digit although it is above 2^53. For 700 and 701
    // an integral value gains ".0" ("2" gives 2.0), but an exponent form such as "1.5e+16" stays
    // as it is. "", "null", "NULL" and "[null]" give JSON null, while "Null" and padded forms stay
    // strings. Fractional seconds widen to six digits, and "+08" becomes "+08:00".
    const std::vector<ValueCase> cases = {
        {21, "7", "7"},
        {23, "-42", "-42"},
        {20, "9007199254740993", "9007199254740993"},
        {700, "2", "2.0"},
        {700, "1e-05", "1e-05"},
        {700, "0.1", "0.1"},
        {701, "1.5e+16", "1.5e+16"},
        {701, "1000000000000000", "1000000000000000.0"},
        {701, "0.0001", "0.0001"},
        {701, "NaN", "NaN"},
        {701, "Infinity", "Infinity"},
        {700, "-Infinity", "-Infinity"},
        {16, "t", "true"},
        {16, "f", "false"},
        {3802, R"({"b": 1, "a": "null", "c": [1.0, 2, "x"]})", R"({"b":1,"a":"null","c":[1.0,2,"x"]})"},
        {114, R"([1, 2.5, 1e2, null])", "[1,2.5,100.0,null]"},
        {114, R"("null")", "null"},
        {114, R"("Null")", R"("Null")"},
        {1184, "2025-07-25 08:00:00.5+08", R"("2025-07-25 08:00:00.500000+08:00")"},
        {1184, "2025-07-25 08:00:00+08", R"("2025-07-25 08:00:00+08:00")"},
        {1184, "2025-07-25 02:30:00-03:30", R"("2025-07-25 02:30:00-03:30")"},
        {1184, "infinity", R"("infinity")"},
        {1114, "2025-07-25 08:00:00.25", R"("2025-07-25 08:00:00.250000")"},
        {1114, "2025-07-25 08:00:00", R"("2025-07-25 08:00:00")"},
        {1083, "08:00:00", R"("08:00:00")"},
        {1083, "08:00:00.5", R"("08:00:00.500000")"},
        {1082, "2025-07-25", R"("2025-07-25")"},
        {25, "hello", R"("hello")"},
        {25, "温度 \"A\"\n", R"("温度 \"A\"\n")"},
        {1700, "12.50", R"("12.50")"},
        {16390, "active", R"("active")"},
        {25, "", "null"},
        {25, "null", "null"},
        {25, "NULL", "null"},
        {1043, "[null]", "null"},
        {25, "Null", R"("Null")"},
        {25, " null", R"(" null")"},
        {25, "null ", R"("null ")"},
    };
    for (const auto& c : cases) {
        // The streamed type and text name the failing row, which the two JSON strings alone would
        // not.
        EXPECT_EQ(zelq::write_json_compact(zelq::bundlesave::config_value_from_text(c.type, c.text)), c.json)
            << "type " << c.type << " text " << c.text;
    }
}

TEST(ConfigValues, UnreadableNumbersAreErrors) {
    EXPECT_ANY_THROW(zelq::bundlesave::config_value_from_text(23, "abc"));
    EXPECT_ANY_THROW(zelq::bundlesave::config_value_from_text(701, "1.5x"));
    EXPECT_ANY_THROW(zelq::bundlesave::config_value_from_text(3802, "{bad"));
}

}  // namespace
