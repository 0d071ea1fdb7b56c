/*
 * Checks printable_text, single_line_text and is_utf8 against tables of inputs and expected
 * outputs. Each table also feeds every output back through the same helper, so the helpers must
 * leave their own results unchanged.
 */
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zelq {
namespace {

// Controls, DEL, U+0085, U+2028 and U+2029 become escapes and invalid bytes become \xNN, while
// valid non-ASCII text passes through; a backslash already in the text is not escaped, which is
// why a second pass changes nothing.
TEST(TextHelpers, PrintableTextEscapesWhatCouldBreakALine) {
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
        // Escaped output holds only printable text, so escaping it again must give the same
        // string.
        EXPECT_EQ(printable_text(printable_text(input)), expected);
    }
}

// Server and library error texts as one readable line: line breaks and tabs, with the blanks
// around them, become one space; other controls stay escaped, so no text forges a line.
TEST(TextHelpers, SingleLineTextMakesOneReadableLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ERROR:  duplicate key\nDETAIL:  Key (unit_id)=(1) already exists.",
         "ERROR:  duplicate key DETAIL:  Key (unit_id)=(1) already exists."},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n\tbefore "
         "or while processing the request.\n",
         "server closed the connection unexpectedly This probably means the server terminated abnormally before or "
         "while processing the request."},
        {"a\r\nb\rc", "a b c"},
        {"tab\there", "tab here"},
        {"a \n\t  b", "a b"},
        {"\n\tleading and trailing \r\n", "leading and trailing"},
        {"two  spaces stay", "two  spaces stay"},
        {"name \"x\ny\" forged", "name \"x y\" forged"},
        {"bell\a esc\x1b[2J", "bell\\x07 esc\\x1b[2J"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"bad\xff", "bad\\xff"},
        {"\n\t\n", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        // The failing input is shown through printable_text so its raw controls cannot garble the
        // test log.
        EXPECT_EQ(single_line_text(input), expected) << printable_text(input);
        EXPECT_EQ(single_line_text(single_line_text(input)), expected) << printable_text(input);
    }
}

// Only well-formed UTF-8 passes: an overlong form, an encoded surrogate and a sequence cut short
// are each rejected.
TEST(TextHelpers, Utf8Check) {
    EXPECT_TRUE(is_utf8("温度 ✓ abc"));
    EXPECT_FALSE(is_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_utf8("\xe4\xb8"));      // cut
}

}  // namespace
}  // namespace zelq
