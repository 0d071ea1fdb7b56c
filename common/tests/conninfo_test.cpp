/*
 * Tests build_conninfo against libpq's connection-string rules: single values with the expected
 * quoting, pairs joined in order, and a round trip through libpq's own parser that must give back
 * each value.
 */
#include "conninfo.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace zelq {
namespace {

struct QuotingCase {
    std::string value;
    std::string written;
};

TEST(Conninfo, WritesValuesByLibpqQuotingRules) {
    const QuotingCase cases[] = {
        {"localhost", "host=localhost"},   {"", "host=''"},         {"a b", "host='a b'"},
        {"tab\there", "host='tab\there'"}, {"it's", "host=it\\'s"}, {"back\\slash", "host=back\\\\slash"},
        {"' \\", "host='\\' \\\\'"},       {"密码", "host=密码"},   {"a=b", "host=a=b"},
    };
    for (const QuotingCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(build_conninfo({{"host", c.value}}), c.written);
    }
}

TEST(Conninfo, JoinsPairsInOrderWithSingleBlanks) {
    EXPECT_EQ(build_conninfo({{"host", "h"}, {"port", "22400"}, {"user", "u"}, {"password", ""}, {"dbname", "zelq_a"}}),
              "host=h port=22400 user=u password='' dbname=zelq_a");
    EXPECT_EQ(build_conninfo({}), "");
}

// libpq itself reads every written value back unchanged.
TEST(Conninfo, LibpqParsesTheValuesBack) {
    const std::map<std::string, std::string> values = {
        {"host", "host with blank"}, {"user", "o'brien\\x"}, {"password", " \t'\\ 密"}, {"dbname", ""}};
    const std::string text = build_conninfo({{"host", values.at("host")},
                                             {"user", values.at("user")},
                                             {"password", values.at("password")},
                                             {"dbname", values.at("dbname")}});
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(text.c_str(), &error),
                                                                         &PQconninfoFree);
    ASSERT_NE(options, nullptr) << (error ? error : "");
    int seen = 0;
    // PQconninfoParse returns every keyword libpq knows, ending at a null keyword; only the four
    // written here are compared, and seen shows each was found.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        const auto found = values.find(option->keyword);
        if (found != values.end()) {
            ASSERT_NE(option->val, nullptr) << option->keyword;
            EXPECT_EQ(option->val, found->second) << option->keyword;
            ++seen;
        }
    }
    EXPECT_EQ(seen, 4);
}

}  // namespace
}  // namespace zelq
