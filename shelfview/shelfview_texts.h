#pragma once

#include <QString>

// Texts and fixed values that several parts of the database list use.
namespace zelq::shelfview {

// Put before the name of the connected database in the list.
inline const QString CONNECTED_MARKER = QStringLiteral("🔗 ");

inline constexpr const char* MAINTENANCE_DATABASE = "postgres";
inline constexpr const char* TEMPLATE_DATABASE = "zelq_template";
inline constexpr const char* DEFAULT_HOST = "localhost";
inline constexpr int DEFAULT_PORT = 22400;
inline constexpr const char* DEFAULT_USER = "postgres";

// The last line of an export run that was stopped.
inline constexpr const char* EXPORT_STOPPED_TEXT = "⚠ 导出已停止，未生成导出文件";
// The last line of a create-and-import run that was stopped before the database was created.
inline constexpr const char* IMPORT_STOPPED_BEFORE_CREATE_TEXT = "⚠ 导入已停止，未创建数据库";

}  // namespace zelq::shelfview
