/*
 * Runs the two parameterised UPDATE statements of the tags editor through one shared helper,
 * run_update. run_update locks the handle, sends the statement with bound text parameters and
 * reads the changed-row count from the server's reply. Tag ids are sent as an array literal bound
 * to $2::bigint[], so a list of any length uses one statement. Each public call prints a result
 * line after the statement and returns the count. Server errors come back as LabelgridError with
 * their SQLSTATE kept.
 */
#include "tag_statements.h"
#include "line_sink.h"

#include "hostlink_texts.h"
#include "labelgrid_texts.h"
#include "pq_statement.h"

#include <mutex>

namespace zelq::labelgrid {

namespace {

// Runs one statement with bound parameters under the handle's lock; returns the rows changed.
long long run_update(hostlink::PostgreSQLConnection& handle, const char* sql,
                     const std::vector<statement_parameter>& params) {
    // The mutex is recursive, so a caller such as the run_with_connection wrapper that already
    // holds this lock can take it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(handle.connection_lock);
    PGconn* conn = handle.connection();
    if (conn == nullptr) {
        throw LabelgridError(hostlink::texts::NOT_CONNECTED);
    }
    try {
        PgResultPtr result = run_statement(conn, sql, params);
        // PQcmdTuples gives the affected row count as text, or an empty string when the command
        // reports none, which is read as 0.
        const std::string changed = PQcmdTuples(result.get());
        return changed.empty() ? 0 : std::stoll(changed);
    } catch (const ServerError& failure) {
        // The server's message and SQLSTATE are carried into LabelgridError, so callers see a
        // single error type.
        throw LabelgridError(failure.what(), failure.sqlstate());
    }
}

// The ids as a PostgreSQL array literal: "{3,5,8}".
std::string array_literal(const tag_id_list& tag_ids) {
    // An empty list gives "{}", which matches no rows, so the UPDATE changes 0 rows.
    std::string text = "{";
    for (std::size_t i = 0; i < tag_ids.size(); ++i) {
        if (i > 0) {
            text += ",";
        }
        text += std::to_string(tag_ids[i]);
    }
    return text + "}";
}

}  // namespace

std::optional<bool> deleted_flag_for(std::string_view operation) {
    // The operation must match these constants exactly; any other text, including a difference in
    // case, gives none.
    if (operation == texts::OPERATION_DELETE) {
        return true;
    }
    if (operation == texts::OPERATION_RESTORE) {
        return false;
    }
    return std::nullopt;
}

std::string tag_ids_text(const tag_id_list& tag_ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < tag_ids.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(tag_ids[i]);
    }
    return text + "]";
}

long long run_tags_operation(hostlink::PostgreSQLConnection& handle, const std::string& operation,
                             const tag_id_list& tag_ids) {
    const std::optional<bool> flag = deleted_flag_for(operation);
    if (!flag) {
        // Thrown before run_update, so an unknown operation sends nothing to the server.
        throw LabelgridError(texts::UNKNOWN_OPERATION_PREFIX + operation);
    }
    const long long affected_rows =
        run_update(handle, TAGS_LOGICAL_DELETE_SQL, {*flag ? "true" : "false", array_literal(tag_ids)});
    zelq::print_output_line("✓ " + operation + " 操作完成，影响了 " + std::to_string(affected_rows) +
                            " 行，标签ID: " + tag_ids_text(tag_ids));
    return affected_rows;
}

long long run_description_update(hostlink::PostgreSQLConnection& handle, std::int64_t tag_id,
                                 const JsonObject& description) {
    const long long affected_rows =
        run_update(handle, TAG_DESCRIPTION_UPDATE_SQL, {write_json_line(description), std::to_string(tag_id)});
    zelq::print_output_line("✓ 标签 " + std::to_string(tag_id) + " 描述更新完成，影响了 " +
                            std::to_string(affected_rows) + " 行");
    return affected_rows;
}

}  // namespace zelq::labelgrid
