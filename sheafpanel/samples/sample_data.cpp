/*
 * Fills a database with sample rows through SQL alone: fixed configuration rows, then tags and raw
 * samples generated on the server, then aggregate refreshes, compression of the oldest chunks and
 * statistics. Each step is one PQexec whose status must be command-done or rows-returned.
 */
#include "sample_data.h"

#include "pq_handles.h"

#include <stdexcept>
#include <string>

namespace zelq::sheafpanel::samples {

namespace {

void run(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("sample data: " + error_text(conn, result.get()));
    }
}

constexpr const char* CONFIGURATION_ROWS = R"(
INSERT INTO public.units (unit_name, unit_name_zh, description) VALUES
  ('celsius', '摄氏度', '{"symbol": "°C"}'),
  ('kilopascal', '千帕', '{"symbol": "kPa"}'),
  ('percent', '百分比', '{"symbol": "%"}');
INSERT INTO public.metrics (metric_name, metric_name_zh, unit_id, description) VALUES
  ('temperature', '温度', 1, '{"range": [-40, 120]}'),
  ('pressure', '压力', 2, '{"range": [0, 1000]}'),
  ('humidity', '湿度', 3, '{"range": [0, 100]}');
INSERT INTO public.sources (source_name, source_type, interval_msec, status, protocol, endpoint, auth_config,
                            conn_policy, description) VALUES
  ('锅炉房 PLC', 'plc', 1000, 'active', 'modbus', 'tcp://10.0.0.5:502', '{"unit": 1}', '{"retries": 3}',
   '{"位置": "一号楼"}'),
  ('气象站', 'gateway', 60000, 'maintenance', 'mqtt', 'mqtt://broker/weather', NULL, '{"qos": 1}',
   '{"位置": "楼顶"}');
)";

}  // namespace

void fill_database(PGconn* conn, const sample_plan& plan) {
    const std::string tags = std::to_string(plan.tags);
    const std::string samples = std::to_string(plan.samples);
    // With the defaults (8 tags, 10000 samples, 60 s), integer division gives (10000 - 1) / 8 =
    // 1249, so samples 0 to 7 lie 1249 steps back and samples 9992 to 9999 lie at now(), one per
    // tag for each timestamp.
    const std::string step = std::to_string(plan.seconds_between);
    // One PQexec with several statements runs them as a single transaction, so a failing insert
    // leaves none of the three tables filled.
    run(conn, CONFIGURATION_ROWS);
    // Tag i gets a TAG_0001-style name, is marked deleted when i is a multiple of 7, and takes its
    // metric and source ids from i modulo 3 and 2.
    run(conn,
        "INSERT INTO public.tags (tag_name, description, is_deleted, metric_id, positive_error, negative_error,"
        " source_id, source_tagname)"
        " SELECT format('TAG_%s', lpad(i::text, 4, '0')), jsonb_build_object('名称', format('测点 %s', i)),"
        " i % 7 = 0, i % 3 + 1, 0.5, -0.25, i % 2 + 1, format('src.%s', i)"
        " FROM generate_series(1, " +
            tags + ") AS i");
    // Sample i: tag i % tags + 1 at now() - (samples / tags - i / tags) steps.
    run(conn,
        "INSERT INTO public.tsdata (time_stamp, tag_id, value, value_quality)"
        " SELECT date_trunc('second', now()) - make_interval(secs => ((" +
            samples + " - 1) / " + tags + " - i / " + tags + ") * " + step + "), i % " + tags +
            " + 1, (20 + 10 * sin(i / 500.0) + (i % 13) * 0.1)::real, CASE WHEN i % 97 = 0 THEN 0 ELSE 256 END"
            " FROM generate_series(0::bigint, " +
            samples + " - 1) AS i");
    // Both NULL bounds refresh each view over its whole range.
    for (const char* aggregate : {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"}) {
        run(conn, std::string("CALL public.refresh_continuous_aggregate('public.") + aggregate +
                      "', NULL::timestamptz, NULL::timestamptz)");
    }
    if (plan.compressed_chunks > 0) {
        run(conn,
            "SELECT public.compress_chunk(format('%I.%I', chunk_schema, chunk_name)::regclass)"
            " FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"
            " ORDER BY range_start LIMIT " +
                std::to_string(plan.compressed_chunks));
    }
    // Gathers statistics, so reltuples no longer reads -1 and the overview's row estimate counts
    // these rows.
    run(conn, "ANALYZE");
}

}  // namespace zelq::sheafpanel::samples
