#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The one statement of a tab load. Pure text building, any thread.
namespace zelq::sheafpanel {

// A load the workspace refuses to build: a key or column that is not in the fixed headers.
class LoadRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The statement that loads `table_name`:
// - database_overview: its summary statement, never with a LIMIT;
// - table_sizes, chunks: their summary statements, + " LIMIT n" when limit_rows is non-zero;
// - every other tab key: SELECT of `column_names` (quoted identifiers, "*" with a console
//   warning when the list is empty) FROM public.<table> ORDER BY <ordering column> ASC|DESC,
//   + " LIMIT n" when limit_rows is non-zero.
// Throws LoadRefused for a key that is not one of the twelve or a column that is not one of
// its table's columns; nothing outside the fixed headers reaches the text.
std::string build_table_query(const std::string& table_name, const std::vector<std::string>& column_names,
                              std::optional<int> limit_rows, bool order_desc);

}  // namespace zelq::sheafpanel
