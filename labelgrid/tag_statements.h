#pragma once

#include "json_value.h"
#include "postgresql_connection.h"
#include "zelq_error.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The two statements of the tags editor, run with bound parameters on a handle's client
// connection under its lock. Safe to call from any thread; the handle serialises statements.
namespace zelq::labelgrid {

using tag_id_list = std::vector<std::int64_t>;

// The tags editor's failures: a request refused before anything is sent ("未知操作类型: ..."),
// no usable connection, or a statement the server refused (its message and SQLSTATE).
class LabelgridError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* TAGS_LOGICAL_DELETE_SQL =
    "UPDATE public.tags SET is_deleted = $1::boolean WHERE tag_id = ANY($2::bigint[])";
inline constexpr const char* TAG_DESCRIPTION_UPDATE_SQL =
    "UPDATE public.tags SET description = $1::jsonb WHERE tag_id = $2::bigint";

// The deleted flag an operation sets: true for "delete", false for "restore", none otherwise.
std::optional<bool> deleted_flag_for(std::string_view operation);

// The ids as a list: "[3, 5, 8]", "[]".
std::string tag_ids_text(const tag_id_list& tag_ids);

// Sets is_deleted of the listed tags for "delete" or "restore" and returns the number of rows
// the server reports changed; prints "✓ <operation> 操作完成，影响了 N 行，标签ID: [...]".
// Throws LabelgridError: for another operation text (nothing sent), with the server's message
// when the statement fails, or "数据库未连接" without a client connection.
long long run_tags_operation(hostlink::PostgreSQLConnection& handle, const std::string& operation,
                             const tag_id_list& tag_ids);

// Writes `description` as one line of JSON (non-ASCII kept) into the tag's description and
// returns the rows changed; prints "✓ 标签 <id> 描述更新完成，影响了 N 行". Throws as above.
long long run_description_update(hostlink::PostgreSQLConnection& handle, std::int64_t tag_id,
                                 const JsonObject& description);

}  // namespace zelq::labelgrid
