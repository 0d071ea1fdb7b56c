#pragma once

// Texts of the main window and its dialogs that more than one place uses.
namespace zelq::helmframe::texts {

inline constexpr const char* RESET_REFUSED = "无法重置: ";
inline constexpr const char* ADMIN_CLOSED = "✓ 管理员连接已关闭";
inline constexpr const char* DIALOG_CONNECTION_CLOSED = "✓ 删除对话框中的数据库连接已关闭";
inline constexpr const char* LOADING_CONNECTIONS = "正在获取连接信息...";
inline constexpr const char* MAINTENANCE_DATABASE = "postgres";

}  // namespace zelq::helmframe::texts
