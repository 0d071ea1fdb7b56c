/*
 * Holds each user-facing error text of streamrail as a constant, in Chinese. Texts ending in ": "
 * are prefixes that the thrower completes with a detail, such as a value, a file name or a
 * library's error name.
 */
#pragma once

#include <string_view>

// The texts of streamrail's errors, each kept in one place.
namespace zelq::streamrail::messages {

inline constexpr std::string_view VALUE_TYPE_INVALID = "value_type 只能是 float4 或 float8";
// Unlike VALUE_TYPE_INVALID, which states the rule alone, this is a prefix for the unrecognised
// type name.
inline constexpr std::string_view VALUE_TYPE_UNKNOWN = "未知的 value_type: ";
inline constexpr std::string_view NOT_BINARY = "COPY 返回的不是 BINARY 格式";
inline constexpr std::string_view LENGTH_NOT_MULTIPLE = "COPY BINARY 长度不是记录宽的整数倍，包可能损坏";
inline constexpr std::string_view NULL_OR_VARIABLE_FIELD = "检测到 NULL 或非定宽字段，请改用 CSV 导出路径";
inline constexpr std::string_view BAD_TRAILER = "COPY BINARY 流尾异常: ";
inline constexpr std::string_view HEADER_TRUNCATED = "COPY BINARY 流头不完整，包可能损坏";
inline constexpr std::string_view HEADER_EXTENSION_INVALID = "COPY BINARY 流头扩展长度异常: ";
inline constexpr std::string_view TUPLE_TRUNCATED = "COPY BINARY 流在元组中途结束，包可能损坏";
inline constexpr std::string_view TUPLE_FIELD_COUNT = "COPY BINARY 元组字段数异常: ";
inline constexpr std::string_view TUPLE_FIELD_LENGTH = "COPY BINARY 字段长度异常: ";
inline constexpr std::string_view COLUMNS_INCONSISTENT = "样本数组三列长度不一致: ";
inline constexpr std::string_view TIME_NOT_REPRESENTABLE = "样本时间无法换算为微秒: ";
inline constexpr std::string_view BATCH_ROWS_INVALID = "batch_rows 必须大于 0";
inline constexpr std::string_view BLOCK_INVALID = "block 必须大于 0";
inline constexpr std::string_view COLUMNS_EMPTY = "列名列表不能为空";
inline constexpr std::string_view TIME_BOUND_EMPTY = "时间边界不能为空";
// Always followed by a cause: npz_writer appends ZSTD_NOT_BUILT or ZSTD_DISABLED, so both ways
// zstd can be missing share one message.
inline constexpr std::string_view ZSTD_UNAVAILABLE = "zstd 压缩不可用，请安装 zstd 库 (libzstd) 后重试: ";
inline constexpr std::string_view ZSTD_NOT_BUILT = "本程序构建时未链接 zstd";
inline constexpr std::string_view ZSTD_DISABLED = "zstd 已被禁用";
// npz_writer appends the zstd error name, or the name of the call that failed.
inline constexpr std::string_view ZSTD_FAILED = "zstd 压缩失败: ";
inline constexpr std::string_view ZIP_OPEN_FAILED = "无法打开 ZIP 文件: ";
inline constexpr std::string_view ZIP_WRITE_FAILED = "ZIP 写入失败: ";
inline constexpr std::string_view ZIP_NOT_OPEN = "ZIP 文件未打开或已关闭";
inline constexpr std::string_view FILE_READ_FAILED = "无法读取文件: ";

}  // namespace zelq::streamrail::messages
