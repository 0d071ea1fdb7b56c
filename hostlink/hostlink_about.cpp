/*
 * Defines the version text from the build's ZELQ_VERSION and prints the developer banner, flushed
 * at the end.
 */
#include "hostlink_about.h"

namespace zelq::hostlink {

const char* const HOSTLINK_VERSION = ZELQ_VERSION;

void print_hostlink_banner(std::ostream& out) {
    out << "PostgreSQL工具模块 v" << HOSTLINK_VERSION << '\n'
        << "可用的类:\n"
        << "- PostgreSQLConnection: 数据库连接管理\n"
        << "- PostgreSQLTypeMapper: 类型映射\n"
        << "- PostgreSQLDataFormatter: 数据格式化\n"
        << std::flush;
}

}  // namespace zelq::hostlink
