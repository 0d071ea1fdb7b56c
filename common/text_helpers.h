#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the libraries.
namespace zelq {

bool starts_with(std::string_view text, std::string_view prefix) noexcept;
bool ends_with(std::string_view text, std::string_view suffix) noexcept;

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// True when the text is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The text with every character that could break or forge a line escaped: C0 controls and DEL
// as \n, \r, \t or \xNN, U+0085, U+2028 and U+2029 as \u0085, \u2028, \u2029, and bytes that are
// not UTF-8 as \xNN. Anything else, backslashes included, stays, so applying it twice changes
// nothing more. For names and values, whose every character matters.
std::string printable_text(std::string_view text);

// A text from outside that may span lines (a server error with its DETAIL line, libpq's
// "\n\t" continuation lines) as one readable line: every run of blanks that holds a line break
// or a tab becomes one space (none at either end), then printable_text escapes what is left.
// The one form of server and library error texts in progress lines, console lines and windows.
std::string single_line_text(std::string_view text);

}  // namespace zelq
