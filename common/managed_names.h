#pragma once

#include <string_view>

// The one rule of which databases this tool manages. Pure functions, any thread.
namespace zelq {

// A managed database: its name begins with "zelq" in any letter case.
bool is_managed_database_name(std::string_view name);

// The prefix of a new managed database: "zelq_" in any letter case (the name keeps its case).
bool has_new_database_prefix(std::string_view name);

}  // namespace zelq
