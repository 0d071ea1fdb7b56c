#include "tsdata_load_plan.h"

#include "index_maintenance.h"
#include "insert_paths.h"
#include "log_text.h"
#include "npz_reader.h"
#include "statement_runner.h"

#include <copy_format.h>
#include <pg_type_oids.h>
#include <pq_connect.h>
#include <text_forms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>

namespace zelq::bundleload {

namespace {

const std::string MISSING_KEYS_SQL =
    "SELECT name FROM unnest(ARRAY['tsdata_pkey', 'idx_tsdata_latest', 'tsdata_time_stamp_idx']) "
    "WITH ORDINALITY AS k(name, position) "
    "WHERE to_regclass(quote_ident(name)) IS NULL ORDER BY position";

const std::string RANGE_HAS_SAMPLES_SQL =
    "SELECT EXISTS (SELECT 1 FROM tsdata WHERE time_stamp >= to_timestamp($1) AND time_stamp <= to_timestamp($2))";

// The range of every chunk of tsdata in microseconds after 2000-01-01 UTC; NULL for an open end.
const std::string CHUNK_RANGES_SQL =
    "SELECT CASE WHEN isfinite(range_start) "
    "THEN (extract(epoch FROM range_start - timestamptz '2000-01-01 00:00:00+00') * 1000000)::int8 END, "
    "CASE WHEN isfinite(range_end) "
    "THEN (extract(epoch FROM range_end - timestamptz '2000-01-01 00:00:00+00') * 1000000)::int8 END "
    "FROM timescaledb_information.chunks WHERE hypertable_schema = 'public' AND hypertable_name = 'tsdata'";

// Chunks created per transaction. Creating a chunk holds about a dozen locks until the commit
// (the chunk's table and indexes), so that one transaction stays well inside a default server's
// shared lock table, and other sessions that open a chunk wait for one short batch at most.
constexpr std::size_t CHUNKS_PER_TRANSACTION = 128;

const std::string DELETE_RANGE_SQL =
    "DELETE FROM tsdata WHERE time_stamp >= to_timestamp($1) AND time_stamp <= to_timestamp($2)";

// Times are stored to the microsecond; a second of margin covers every rounding.
constexpr double RANGE_MARGIN_SECONDS = 1.0;
constexpr double STORED_RESOLUTION_SECONDS = 1e-6;

struct file_range {
    double first = 0.0;
    double last = 0.0;
};

// The earliest and latest finite time stamp of an NPZ file, read in blocks; nullopt without one.
std::optional<file_range> finite_range(const std::string& path) {
    std::optional<file_range> range;
    scan_npz_file(path, [&range](std::uint64_t, double time_stamp) {
        if (!is_storable_time_stamp(time_stamp))
            return;  // the insert refuses it
        if (!range) {
            range = file_range{time_stamp, time_stamp};
        } else {
            range->first = std::min(range->first, time_stamp);
            range->last = std::max(range->last, time_stamp);
        }
    });
    return range;
}

bool any_overlap(std::vector<file_range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const file_range& a, const file_range& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first <= ranges[i - 1].last + STORED_RESOLUTION_SECONDS)
            return true;
    }
    return false;
}

// A bound of the range as to_timestamp takes it; beyond what timestamptz holds, its infinity.
std::string bound_text(double bound) {
    if (!is_storable_time_stamp(bound))
        return bound < 0 ? "-Infinity" : "Infinity";
    return zelq::floating_form(bound);
}

std::vector<statement_parameter> range_parameters(const tsdata_load_plan& plan) {
    return {{bound_text(*plan.first - RANGE_MARGIN_SECONDS), zelq::pg_oid::FLOAT8},
            {bound_text(*plan.last + RANGE_MARGIN_SECONDS), zelq::pg_oid::FLOAT8}};
}

// A chunk's range [start, end) in microseconds after 2000-01-01 UTC.
struct chunk_range {
    std::int64_t start = std::numeric_limits<std::int64_t>::min();
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
};

// The ranges of tsdata's chunks in the order of their start, read at once.
std::vector<chunk_range> chunk_ranges(PGconn* conn) {
    const zelq::PgResultPtr result = zelq::bundleload::run_statement(conn, CHUNK_RANGES_SQL);
    std::vector<chunk_range> ranges;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        chunk_range range;
        if (!PQgetisnull(result.get(), row, 0))
            range.start = std::stoll(PQgetvalue(result.get(), row, 0));
        if (!PQgetisnull(result.get(), row, 1))
            range.end = std::stoll(PQgetvalue(result.get(), row, 1));
        ranges.push_back(range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const chunk_range& a, const chunk_range& b) { return a.start < b.start; });
    // Each end becomes the furthest end so far, so that one search answers also for overlapping ranges.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        ranges[i].end = std::max(ranges[i].end, ranges[i - 1].end);
    return ranges;
}

// Whether a range of `ranges` (as chunk_ranges gives them) holds `instant`.
bool covered(const std::vector<chunk_range>& ranges, std::int64_t instant) {
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), instant,
                         [](std::int64_t value, const chunk_range& range) { return value < range.start; });
    return after != ranges.begin() && std::prev(after)->end > instant;
}

// One placeholder sample at each instant of `micros` (the text of an int8 array of microseconds
// after 2000-01-01 UTC, all distinct, none in a chunk, so no sample can be there), then each
// deleted again from the chunk table it went to by its row, on the server in one round trip. A
// placeholder not found there fails the whole.
std::string placeholders_script(const std::string& micros) {
    return "DO $$\n"
           "DECLARE\n"
           "    rels regclass[];\n"
           "    ids tid[];\n"
           "    chunk record;\n"
           "    gone bigint;\n"
           "BEGIN\n"
           "    WITH placed AS (INSERT INTO tsdata (time_stamp, tag_id) SELECT " +
           pg_micros_instant("p.micros") + ", 0 FROM unnest('" + micros +
           "'::int8[]) AS p(micros) RETURNING tableoid::regclass AS rel, ctid AS id)\n"
           "    SELECT array_agg(rel), array_agg(id) INTO rels, ids FROM placed;\n"
           "    FOR chunk IN SELECT r.rel, array_agg(r.id) AS ids FROM unnest(rels, ids) AS r(rel, id) GROUP BY r.rel "
           "LOOP\n"
           "        EXECUTE format('DELETE FROM ONLY %s WHERE ctid = ANY($1) AND tag_id = 0', chunk.rel) USING "
           "chunk.ids;\n"
           "        GET DIAGNOSTICS gone = ROW_COUNT;\n"
           "        IF gone <> cardinality(chunk.ids) THEN\n"
           "            RAISE EXCEPTION 'placeholder samples left in %', chunk.rel;\n"
           "        END IF;\n"
           "    END LOOP;\n"
           "END\n"
           "$$";
}

// Whether nothing more is to be tried on the connection after `error`: it is gone, or the run is
// being stopped.
bool ends_the_step(PGconn* conn, const std::exception& error) {
    return PQstatus(conn) != CONNECTION_OK || zelq::is_cancelled_statement(error);
}

// Creates the chunks of `instants` (distinct, none in a chunk) in one transaction: a placeholder
// sample at each, stored and deleted again. A batch that fails is tried again in halves, down to
// single instants, whose chunks are then left to the load. Returns false when the connection can
// do no more.
bool create_chunks_at(PGconn* conn, const std::vector<std::int64_t>& instants) {
    std::string micros = "{";
    for (const std::int64_t instant : instants)
        micros += (micros.size() > 1 ? "," : "") + std::to_string(instant);
    micros += '}';
    try {
        zelq::TransactionScope transaction(conn);
        zelq::bundleload::run_statement(conn, placeholders_script(micros));
        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        if (ends_the_step(conn, error))
            return false;
    }
    if (instants.size() == 1)
        return true;
    const auto half = instants.begin() + static_cast<std::ptrdiff_t>(instants.size() / 2);
    return create_chunks_at(conn, {instants.begin(), half}) && create_chunks_at(conn, {half, instants.end()});
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace

std::vector<std::string> missing_tsdata_keys(PGconn* conn) {
    const zelq::PgResultPtr result = zelq::bundleload::run_statement(conn, MISSING_KEYS_SQL);
    std::vector<std::string> missing;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        missing.emplace_back(PQgetvalue(result.get(), row, 0));
    return missing;
}

bool repair_tsdata_keys(PGconn* conn, const zelq::line_sink& line_sink, missing_keys_origin origin) {
    const std::vector<std::string> missing = missing_tsdata_keys(conn);
    if (missing.empty())
        return false;
    const bool stopped = origin == missing_keys_origin::stopped_import;
    zelq::emit_lines(line_sink,
                     stopped ? "⚠ 导入已停止，tsdata 缺少主键或索引: " + joined(missing) + "，正在重建"
                             : "⚠ tsdata 缺少主键或索引（上次导入可能被中断）: " + joined(missing) + "，先行重建");
    const index_rebuild_summary rebuilt = rebuild_tsdata_indexes(conn, line_sink);
    const std::vector<std::string> still_missing = missing_tsdata_keys(conn);
    if (!still_missing.empty()) {
        const std::string cause = rebuilt.errors.empty() ? joined(still_missing) : rebuilt.errors.front();
        // Duplicates are named only when the server refused the key for them.
        const std::string remedy =
            rebuilt.duplicate_keys() ? "（表中已有重复的 (time_stamp, tag_id)，请清空时间序列数据后重新导入）" : "";
        // A stopped import may have loaded files: only at the start is nothing loaded.
        throw ImportError(std::string("tsdata 主键和索引无法重建") + (stopped ? "" : "，未导入任何时间序列数据") +
                          remedy + ": " + single_line_text(cause));
    }
    zelq::emit_lines(line_sink, "✓ tsdata 主键和索引已修复");
    return true;
}

tsdata_load_plan plan_tsdata_load(PGconn* conn, const std::vector<std::string>& npz_files) {
    tsdata_load_plan plan;
    std::vector<file_range> ranges;
    for (const auto& path : npz_files) {
        std::optional<file_range> range;
        try {
            range = finite_range(path);
        } catch (const std::exception&) {
            continue;  // the load refuses it and stores nothing of it
        }
        if (!range)
            continue;
        ranges.push_back(*range);
        plan.chunk_probes.push_back(range->first);
        plan.chunk_probes.push_back(range->last);
        plan.first = plan.first ? std::min(*plan.first, range->first) : range->first;
        plan.last = plan.last ? std::max(*plan.last, range->last) : range->last;
    }
    if (!plan.first) {
        plan.keyed_reason = "没有可读取的样本";
        return plan;
    }
    if (any_overlap(ranges)) {
        plan.keyed_reason = "导出包的时间序列文件时间范围相互重叠";
        return plan;
    }
    const zelq::PgResultPtr probe =
        zelq::bundleload::run_statement(conn, RANGE_HAS_SAMPLES_SQL, range_parameters(plan));
    if (zelq::first_value(probe.get()) == "t") {
        plan.keyed_reason = "数据库中已有导出包时间范围内的样本";
        return plan;
    }
    plan.bulk = true;
    return plan;
}

void create_planned_chunks(PGconn* conn, const tsdata_load_plan& plan) {
    std::vector<chunk_range> ranges;
    try {
        ranges = chunk_ranges(conn);
    } catch (const std::exception&) {
        return;  // the loaders open the chunks themselves
    }
    std::vector<std::int64_t> missing;
    for (const double probe : plan.chunk_probes) {
        if (!zelq::streamrail::pg_micros_representable(probe))
            continue;
        // The microsecond the load stores it at.
        const std::int64_t instant = zelq::streamrail::unix_seconds_to_pg_micros(probe);
        if (!covered(ranges, instant))
            missing.push_back(instant);
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (std::size_t begin = 0; begin < missing.size(); begin += CHUNKS_PER_TRANSACTION) {
        const std::vector<std::int64_t> batch(
            missing.begin() + static_cast<std::ptrdiff_t>(begin),
            missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), begin + CHUNKS_PER_TRANSACTION)));
        if (!create_chunks_at(conn, batch))
            return;
    }
}

long long delete_planned_range(PGconn* conn, const tsdata_load_plan& plan) {
    if (!plan.first)
        return 0;
    const zelq::PgResultPtr result = zelq::bundleload::run_statement(conn, DELETE_RANGE_SQL, range_parameters(plan));
    return std::atoll(PQcmdTuples(result.get()));
}

}  // namespace zelq::bundleload
