/*
 * Checks that code_point_count counts code points rather than bytes and that first_code_points
 * returns a prefix of whole code points, using four-byte sequences so that a split inside one
 * would show.
 */
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelq {
namespace {

// U+1F600 (four bytes, two UTF-16 units) and U+20000, a CJK extension B character (the same).
const std::string emoji = "\xF0\x9F\x98\x80";
const std::string cjk_b = "\xF0\xA0\x80\x80";

struct CountCase {
    std::string text;
    std::size_t expected;
};

TEST(Utf8Text, CountsCodePoints) {
    const CountCase cases[] = {
        {"", 0}, {"abc", 3}, {"温度", 2}, {emoji, 1}, {emoji + cjk_b + "x", 3}, {"\xE2\x84\x83", 1},  // ℃
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_point_count(c.text), c.expected) << c.text;
}

struct CutCase {
    std::string text;
    std::size_t count;
    std::string expected;
};

TEST(Utf8Text, CutsWholeCodePoints) {
    const CutCase cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"a" + emoji + "b", 2, "a" + emoji},
        {emoji + cjk_b, 1, emoji},
        {"温度计", 2, "温度"},
        {"", 5, ""},
    };
    // A count beyond the text returns it whole, and a zero count or empty text gives an empty
    // result; the result is wrapped in std::string for the comparison.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(first_code_points(c.text, c.count)), c.expected) << c.text << " / " << c.count;
}

}  // namespace
}  // namespace zelq
