#pragma once

#include <string>
#include <vector>

namespace zelq::hostlink {

// What execute_query returns: the rows as display strings, the column names and the column
// type names, one entry per column also when there are no rows.
struct query_result {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> column_names;
    std::vector<std::string> column_type_names;
};

}  // namespace zelq::hostlink
