#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelq {

// A libpq connection string in keyword/value form: "key=value" pairs in the given order,
// separated by single blanks. Each value follows libpq's quoting rules: a backslash before
// every single quote and backslash, and single quotes around a value that is empty or holds
// white space. The result may hold a password: never print or log it.
std::string build_conninfo(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zelq
