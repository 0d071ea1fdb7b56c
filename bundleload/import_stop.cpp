/*
 * Restores tsdata's key and indexes on a new connection after a stopped import, and reports
 * whether none of them is still missing.
 */
#include "import_stop.h"

#include "log_text.h"
#include "pq_statement.h"
#include "tsdata_load_plan.h"

#include <exception>
#include <string>

namespace zelq::bundleload {

bool restore_keys_after_stop(const zelq::connection_params& params, const zelq::line_sink& line_sink) {
    try {
        const zelq::PgConnPtr conn = zelq::open_connection(params);
        // Passing false makes the timeout last for the whole session, so it bounds every repair
        // statement run on this connection.
        zelq::run_statement(conn.get(), "SELECT pg_catalog.set_config('statement_timeout', $1, false)",
                            {std::string(STOPPED_REPAIR_STATEMENT_TIMEOUT)});
        repair_tsdata_keys(conn.get(), line_sink, missing_keys_origin::stopped_import);
        return missing_tsdata_keys(conn.get()).empty();
    } catch (const std::exception& error) {
        zelq::emit_lines(line_sink, std::string("  ✗ 重建索引异常: ") + single_line_text(error.what()));
        return false;
    }
}

}  // namespace zelq::bundleload
