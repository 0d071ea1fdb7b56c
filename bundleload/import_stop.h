#pragma once

#include "connection_params.h"
#include "line_sink.h"
#include "pq_connect.h"

// What an import that was stopped through its cancel group leaves behind, and its last line.
namespace zelq::bundleload {

// The last line of a stopped import whose tsdata has its key and indexes.
inline constexpr const char* IMPORT_STOPPED_TEXT = "⚠ 导入已停止：已导入的数据保留在数据库中，tsdata 主键和索引完整";
// The last line of a stopped import whose key or indexes could not be brought back.
inline constexpr const char* IMPORT_STOPPED_INCOMPLETE_TEXT =
    "⚠ 导入已停止，数据库不完整：tsdata 缺少主键或索引。请删除该数据库后重新新建并导入；"
    "或在服务器恢复后向该数据库再导入一次，导入开始时会补建主键和索引";
// The same for a caller that can only create a database and import into it.
inline constexpr const char* IMPORT_STOPPED_INCOMPLETE_RECREATE_TEXT =
    "⚠ 导入已停止，数据库不完整：tsdata 缺少主键或索引。请删除该数据库后重新新建并导入";

// The longest a statement of the repair after a stop may take.
inline constexpr const char* STOPPED_REPAIR_STATEMENT_TIMEOUT = "60s";

// Thrown by a time-series import that was stopped through its cancel group, after the key and
// indexes of tsdata were brought back (or could not be) on a connection outside the group.
class ImportStopped : public zelq::CancelledError {
public:
    explicit ImportStopped(bool keyed) : keyed_(keyed) {}
    // Whether tsdata has its key and both indexes.
    bool keyed() const noexcept { return keyed_; }

private:
    bool keyed_;
};

// Re-creates what a stopped import left missing of tsdata's key and indexes, on a new connection
// from `params` in no group, each statement bounded by STOPPED_REPAIR_STATEMENT_TIMEOUT. Returns
// whether tsdata has them all afterwards. Never throws.
bool restore_keys_after_stop(const zelq::connection_params& params, const zelq::line_sink& line_sink);

}  // namespace zelq::bundleload
