#include "log_text.h"

#include <gtest/gtest.h>

namespace zelq::bundleload {
namespace {

TEST(LogTextTest, PrintableTextEscapesWhatCouldBreakALine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain 中文 text", "plain 中文 text"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"bell\a", "bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"sep\xe2\x80\xa8x\xe2\x80\xa9", "sep\\u2028x\\u2029"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"back\\slash", "back\\slash"},
        {"✓ emoji ⚠", "✓ emoji ⚠"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(printable_text(input), expected);
        EXPECT_EQ(printable_text(printable_text(input)), expected);
    }
}

TEST(LogTextTest, SingleLineTextJoinsLines) {
    EXPECT_EQ(single_line_text("ERROR:  duplicate key\nDETAIL:  Key (unit_id)=(1) already exists."),
              "ERROR:  duplicate key DETAIL:  Key (unit_id)=(1) already exists.");
    EXPECT_EQ(single_line_text("a\r\nb\rc"), "a b c");
}

TEST(LogTextTest, QuotedNamesAsAPythonListPrintsThem) {
    EXPECT_EQ(quoted_name_list({}), "[]");
    EXPECT_EQ(quoted_name_list({"name", "unit_id"}), "['name', 'unit_id']");
    EXPECT_EQ(quoted_name_list({"it's"}), "[\"it's\"]");
    EXPECT_EQ(quoted_name_list({"a'b\"c"}), "['a\\'b\"c']");
    EXPECT_EQ(quoted_name_list({"back\\slash"}), "['back\\\\slash']");
    EXPECT_EQ(quoted_name_list({"new\nline"}), "['new\\nline']");
    EXPECT_EQ(quoted_pair_list({{"unit_id", "integer"}, {"name", "text"}}),
              "[('unit_id', 'integer'), ('name', 'text')]");
}

TEST(LogTextTest, Utf8Check) {
    EXPECT_TRUE(is_utf8("温度 ✓ abc"));
    EXPECT_FALSE(is_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_utf8("\xe4\xb8"));      // cut
}

}  // namespace
}  // namespace zelq::bundleload
