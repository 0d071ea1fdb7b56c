/*
 * Checks that name lists print like a Python list: single quotes unless the text holds a single
 * quote and no double quote, backslashes and newlines escaped, and pairs shown as tuples.
 */
#include "log_text.h"

#include <gtest/gtest.h>

namespace zelq::bundleload {
namespace {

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

}  // namespace
}  // namespace zelq::bundleload
