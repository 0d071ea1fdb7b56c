#pragma once

#include "retainkit.h"
#include "test_server.h"

#include <string>

// Helpers of the retainkit tests.
namespace zelq::retainkit::test {

// Removes the retention objects and every retention policy, as in a database made before
// they existed.
inline void strip_retention_objects(PGconn* conn) {
    zelq::testing::exec(conn,
                        "DROP TABLE IF EXISTS public.global_retention_config CASCADE;"
                        "DROP FUNCTION IF EXISTS public.install_policies();"
                        "DROP FUNCTION IF EXISTS public.apply_retention_policy();"
                        "DROP FUNCTION IF EXISTS public.ensure_retention_policy();"
                        "DROP FUNCTION IF EXISTS public.retention_target_ok(text);"
                        "DROP FUNCTION IF EXISTS public.apply_global_retention_policy();"
                        "DROP FUNCTION IF EXISTS public.update_modified_column();"
                        "SELECT remove_retention_policy(t, if_exists => true)"
                        "  FROM unnest(ARRAY['tsdata', 'tsdata_minutely', 'tsdata_hourly', 'tsdata_daily']) AS t;");
}

// "months,days" of the setting row, "" without a row.
inline std::string setting_row(PGconn* conn) {
    PgResultPtr result = zelq::testing::exec(
        conn,
        "SELECT coalesce(retention_months::text, 'null') || ',' || coalesce(retention_days::text, 'null')"
        " FROM public.global_retention_config");
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
}

// "target=drop_after;..." of the retention jobs of the four targets, in target order.
inline std::string retention_jobs(PGconn* conn) {
    return zelq::testing::query_value(
        conn,
        "SELECT coalesce(string_agg(t || '=' || coalesce((j.config ->> 'drop_after')::interval::text, '-'), ';'"
        " ORDER BY o), '')"
        "  FROM unnest(ARRAY['tsdata', 'tsdata_minutely', 'tsdata_hourly', 'tsdata_daily']) WITH ORDINALITY AS u(t, o)"
        "  JOIN timescaledb_information.jobs j ON j.proc_name = 'policy_retention' AND j.hypertable_name = u.t");
}

// The ids of the retention jobs, which change whenever a policy is removed and added again.
inline std::string retention_job_ids(PGconn* conn) {
    return zelq::testing::query_value(conn,
                                      "SELECT coalesce(string_agg(job_id::text, ',' ORDER BY job_id), '')"
                                      "  FROM timescaledb_information.jobs WHERE proc_name = 'policy_retention'");
}

// Sets updated_at without the trigger that stamps every update.
inline void set_updated_at(PGconn* conn, const std::string& timestamp) {
    zelq::testing::exec(conn,
                        "ALTER TABLE public.global_retention_config DISABLE TRIGGER trg_set_timestamp;"
                        "UPDATE public.global_retention_config SET updated_at = '" +
                            timestamp +
                            "';"
                            "ALTER TABLE public.global_retention_config ENABLE TRIGGER trg_set_timestamp;");
}

inline bool exists(PGconn* conn, const std::string& predicate) {
    return zelq::testing::query_value(conn, "SELECT " + predicate) == "t";
}

}  // namespace zelq::retainkit::test
