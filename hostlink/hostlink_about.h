#pragma once

#include <ostream>

// What hostlink says about itself.
namespace zelq::hostlink {

inline constexpr const char* HOSTLINK_AUTHOR = "ZELQ Admin Project";
inline constexpr const char* HOSTLINK_DESCRIPTION = "PostgreSQL数据库工具模块";
// The application's version text.
extern const char* const HOSTLINK_VERSION;

// The developer banner: the version and the classes the module offers, one per line.
void print_hostlink_banner(std::ostream& out);

}  // namespace zelq::hostlink
