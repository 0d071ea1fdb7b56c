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

}  // namespace zelq::shelfview
