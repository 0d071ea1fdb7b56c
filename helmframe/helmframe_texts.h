#pragma once

// Texts of the main window and its dialogs that more than one place uses.
namespace zelq::helmframe::texts {

inline constexpr const char* RESET_REFUSED = "无法重置: ";
inline constexpr const char* DROP_RETURNED_FALSE = "删除数据库操作返回失败状态";
inline constexpr const char* RESET_RETURNED_FALSE = "重置数据库操作返回失败状态";
inline constexpr const char* ADMIN_CONNECT_FALSE = "无法连接到postgres管理数据库";
inline constexpr const char* ADMIN_RECONNECT_FALSE = "无法重新连接到postgres管理数据库";
inline constexpr const char* ADMIN_CLOSED = "✓ 管理员连接已关闭";
inline constexpr const char* ADMIN_CLOSE_WARNING = "⚠️ 关闭管理员连接时出现警告: ";
inline constexpr const char* DIALOG_CONNECTION_CLOSED = "✓ 删除对话框中的数据库连接已关闭";
inline constexpr const char* LOADING_CONNECTIONS = "正在获取连接信息...";
inline constexpr const char* MAINTENANCE_DATABASE = "postgres";

}  // namespace zelq::helmframe::texts
