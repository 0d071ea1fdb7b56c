#pragma once

// The login dialog's own texts and defaults that several places share.
namespace zelq::gatepanel::login_texts {

inline constexpr const char* SETTINGS_ORGANIZATION = "ZELQ";
inline constexpr const char* SETTINGS_APPLICATION = "DatabaseManager";

inline constexpr const char* DEFAULT_HOST = "localhost";
inline constexpr int DEFAULT_PORT = 22400;
inline constexpr const char* DEFAULT_USER = "postgres";
// Logins always go to the maintenance database.
inline constexpr const char* LOGIN_DATABASE = "postgres";

// Printed in place of any password, whatever its length.
inline constexpr const char* PASSWORD_MASK = "****";

inline constexpr const char* INPUT_ERROR_TITLE = "输入错误";
inline constexpr const char* PASSWORD_MISSING = "请输入密码";
inline constexpr const char* FAILURE_TITLE = "连接失败";
inline constexpr const char* FAILURE_PREFIX = "连接失败:\n";
inline constexpr const char* SUCCESS_MARK = "✅ ";
inline constexpr const char* FAILURE_MARK = "❌ ";

}  // namespace zelq::gatepanel::login_texts
