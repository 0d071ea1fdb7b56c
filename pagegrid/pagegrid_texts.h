/*
 * Gathers the table view's user-visible captions and log line prefixes as UTF-8 literals in one
 * namespace. The page bar, the context menu, the detail dialog title and the connection log lines
 * draw on them.
 */
#pragma once

// The table view's own texts, each kept in one place.
namespace zelq::pagegrid::texts {

inline constexpr const char* ROWS_PER_PAGE_CAPTION = "每页显示:";
inline constexpr const char* FIRST_PAGE = "首页";
inline constexpr const char* PREVIOUS_PAGE = "上一页";
inline constexpr const char* NEXT_PAGE = "下一页";
inline constexpr const char* LAST_PAGE = "末页";

inline constexpr const char* VIEW_DETAIL = "查看详情";
inline constexpr const char* COPY_CELL = "复制内容";
inline constexpr const char* COPY_ROW = "复制整行";
inline constexpr const char* DETAIL_TITLE_PREFIX = "单元格详情 - ";

// Log line prefixes: the database name, or YES / NO, is appended to them.
inline constexpr const char* PARAMS_SET_LINE = "基类PaginatedTableWidget已设置连接参数: ";
inline constexpr const char* SHARED_CONNECTION_SET_LINE = "基类PaginatedTableWidget已设置共享长连接: ";
// Logged when no parameters or an empty database name are set.
inline constexpr const char* UNKNOWN_DATABASE = "unknown";
inline constexpr const char* YES = "是";
inline constexpr const char* NO = "否";

inline constexpr const char* NO_CONNECTION = "无可用的数据库连接";
inline constexpr const char* OPERATION_FAILED_LINE = "数据库操作失败: ";

}  // namespace zelq::pagegrid::texts
