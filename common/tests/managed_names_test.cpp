/*
 * Checks that is_managed_database_name and has_new_database_prefix follow one table. The table
 * expects a name to be managed when it begins with the four letters in any ASCII case, and to have
 * the new prefix only when an underscore follows them.
 */
#include "managed_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ManagedNames, OneRuleForListedAndNewDatabases) {
    struct Case {
        const char* name;
        bool managed;
        bool new_prefix;
    };
    const Case cases[] = {
        {"zelq", true, false},          {"zelq_default", true, true}, {"ZELQ_Upper", true, true},
        {"ZeLq_测试", true, true},      {"zelqdb", true, false},      {"zel", false, false},
        {"my_zelq_db", false, false},   {"", false, false},           {"postgres", false, false},
        {"\xEF\xBC\xBA" "elq_x", false, false},  // a full-width Z is no ASCII letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelq::is_managed_database_name(c.name), c.managed) << c.name;
        EXPECT_EQ(zelq::has_new_database_prefix(c.name), c.new_prefix) << c.name;
    }
}

}  // namespace
