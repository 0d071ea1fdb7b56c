#pragma once

#include <string>
#include <string_view>

namespace zelq::bundlesave {

// A chunk name made fit for the first part of a member name: each of < > : " / \ | ? *
// becomes "_", runs of "_" become one, and "_" and "." are removed from both ends. Every other
// byte passes unchanged; the result can be empty.
std::string create_safe_filename(std::string_view base_name);

}  // namespace zelq::bundlesave
