/*
 * Message texts shared by the handle's operations. Those ending in ": " are prefixes that callers
 * join with the cause.
 */
#pragma once

// The handle's own message texts that several operations share.
namespace zelq::hostlink::texts {

// A whole message: require_connection throws it with nothing appended.
inline constexpr const char* NOT_CONNECTED = "数据库未连接";
inline constexpr const char* CONNECT_FAILED = "数据库连接失败: ";
inline constexpr const char* QUERY_FAILED = "查询执行失败: ";
inline constexpr const char* CREATE_FAILED = "创建数据库失败: ";
inline constexpr const char* DROP_FAILED = "删除数据库失败: ";
// Also a whole message, with no cause appended.
inline constexpr const char* DROP_NOT_ON_POSTGRES = "删除数据库操作必须在postgres数据库下执行";
inline constexpr const char* LIST_FAILED = "获取数据库列表失败: ";
inline constexpr const char* CONNECTIONS_FAILED = "获取数据库连接信息失败: ";
inline constexpr const char* TERMINATE_FAILED = "断开数据库连接失败: ";
inline constexpr const char* TABLE_INFO_FAILED = "获取表信息失败: ";
inline constexpr const char* COLUMN_INFO_FAILED = "获取列信息失败: ";
inline constexpr const char* TEST_FAILED = "连接测试失败: ";

}  // namespace zelq::hostlink::texts
