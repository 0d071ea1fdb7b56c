/*
 * Installs and inspects the retention setup over a libpq connection owned by the caller. Each
 * function sends fixed SQL through run, which turns server failures into RetentionError while
 * keeping the SQLSTATE. Small helpers read results and treat a missing or null first cell as false
 * or absent. ensure_retention probes the structure and sends both install texts when anything is
 * missing or force is set. It then optionally calls the server's ensure function for its summary.
 * retention_status reads the config row and the tsdata retention job only after confirming their
 * relations exist.
 */
#include "retainkit.h"

#include "pq_statement.h"

namespace zelq::retainkit {

namespace {

// One boolean, true only when the config table, both functions, and the non-internal trigger on
// that table all exist in schema public.
constexpr const char* kStructureProbe =
    "SELECT to_regclass('public.global_retention_config') IS NOT NULL"
    " AND to_regprocedure('public.apply_retention_policy()') IS NOT NULL"
    " AND to_regprocedure('public.ensure_retention_policy()') IS NOT NULL"
    " AND EXISTS (SELECT 1 FROM pg_trigger t"
    " JOIN pg_class c ON c.oid = t.tgrelid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace"
    " WHERE t.tgname = 'trg_update_global_retention' AND NOT t.tgisinternal"
    " AND n.nspname = 'public' AND c.relname = 'global_retention_config')";

constexpr const char* kSummaryQuery = "SELECT public.ensure_retention_policy()";
constexpr const char* kStructureOnly = "structure only";

constexpr const char* kConfigExistsQuery = "SELECT to_regclass('public.global_retention_config') IS NOT NULL";
constexpr const char* kConfigRowQuery =
    "SELECT retention_months, retention_days FROM public.global_retention_config WHERE id";
constexpr const char* kJobsViewExistsQuery = "SELECT to_regclass('timescaledb_information.jobs') IS NOT NULL";
constexpr const char* kTsdataJobQuery =
    "SELECT config ->> 'drop_after' FROM timescaledb_information.jobs"
    " WHERE proc_name = 'policy_retention' AND hypertable_name = 'tsdata' LIMIT 1";

// Runs one statement text (possibly several statements) and throws on failure.
PgResultPtr run(PGconn* conn, const char* sql) {
    try {
        return run_script(conn, sql);
    } catch (const ServerError& failure) {
        throw RetentionError(failure.what(), failure.sqlstate());
    }
}

bool has_first_value(const PGresult* result) {
    return PQntuples(result) > 0 && PQnfields(result) > 0 && !PQgetisnull(result, 0, 0);
}

bool first_bool(const PGresult* result) {
    // libpq returns a boolean as text "t" or "f", so only the first character is checked.
    return has_first_value(result) && PQgetvalue(result, 0, 0)[0] == 't';
}

std::optional<int> optional_int(const PGresult* result, int column) {
    if (PQgetisnull(result, 0, column)) {
        return std::nullopt;
    }
    return std::stoi(PQgetvalue(result, 0, column));
}

}  // namespace

bool retention_structure_ready(PGconn* conn) {
    PgResultPtr result = run(conn, kStructureProbe);
    return first_bool(result.get());
}

std::string ensure_retention(PGconn* conn, bool apply_now, bool force) {
    // force skips the probe, so the install texts are always sent.
    const bool ready = force ? false : retention_structure_ready(conn);
    if (!ready) {
        run(conn, RETENTION_CONFIG_SQL);
        run(conn, INSTALL_POLICIES_SQL);
    }
    if (!apply_now) {
        return kStructureOnly;
    }
    PgResultPtr summary = run(conn, kSummaryQuery);
    // An empty string means the function returned no row or NULL.
    return has_first_value(summary.get()) ? std::string(PQgetvalue(summary.get(), 0, 0)) : std::string();
}

retention_status_record retention_status(PGconn* conn) {
    retention_status_record status;
    // The config row and job queries run only after their relations are confirmed, since selecting
    // from a missing relation fails and would throw.
    status.config_exists = first_bool(run(conn, kConfigExistsQuery).get());
    if (status.config_exists) {
        PgResultPtr row = run(conn, kConfigRowQuery);
        if (PQntuples(row.get()) > 0) {
            status.months = optional_int(row.get(), 0);
            status.days = optional_int(row.get(), 1);
        }
    }
    if (first_bool(run(conn, kJobsViewExistsQuery).get())) {
        PgResultPtr job = run(conn, kTsdataJobQuery);
        if (PQntuples(job.get()) > 0) {
            // A job row counts as found even when drop_after is NULL, which leaves drop_after
            // empty.
            status.job_exists = true;
            if (!PQgetisnull(job.get(), 0, 0)) {
                status.drop_after = std::string(PQgetvalue(job.get(), 0, 0));
            }
        }
    }
    return status;
}

}  // namespace zelq::retainkit
