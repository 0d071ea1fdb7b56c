#include "tsdata_load_plan.h"

#include "index_maintenance.h"
#include "log_text.h"
#include "npz_reader.h"
#include "statement_runner.h"

#include <pg_type_oids.h>
#include <text_forms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace zelq::bundleload {

namespace {

const std::string MISSING_KEYS_SQL =
    "SELECT name FROM unnest(ARRAY['tsdata_pkey', 'idx_tsdata_latest', 'tsdata_time_stamp_idx']) "
    "WITH ORDINALITY AS k(name, position) "
    "WHERE to_regclass(quote_ident(name)) IS NULL ORDER BY position";

const std::string RANGE_HAS_SAMPLES_SQL =
    "SELECT EXISTS (SELECT 1 FROM tsdata WHERE time_stamp >= to_timestamp($1) AND time_stamp <= to_timestamp($2))";

const std::string CHUNK_COVERS_SQL =
    "SELECT EXISTS (SELECT 1 FROM timescaledb_information.chunks WHERE hypertable_schema = 'public' "
    "AND hypertable_name = 'tsdata' AND range_start <= to_timestamp($1) AND range_end > to_timestamp($1))";
const std::string PLACEHOLDER_INSERT_SQL =
    "INSERT INTO tsdata (time_stamp, tag_id) VALUES (to_timestamp($1), 0) RETURNING ctid";
const std::string PLACEHOLDER_DELETE_SQL =
    "DELETE FROM tsdata WHERE time_stamp = to_timestamp($1) AND tag_id = 0 AND ctid = $2::tid";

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
    std::vector<double> probes = plan.chunk_probes;
    std::sort(probes.begin(), probes.end());
    for (const double probe : probes) {
        const std::vector<statement_parameter> instant = {{zelq::floating_form(probe), zelq::pg_oid::FLOAT8}};
        try {
            if (zelq::first_value(zelq::bundleload::run_statement(conn, CHUNK_COVERS_SQL, instant).get()) == "t")
                continue;
            // No chunk there, so no sample either: the placeholder cannot meet one.
            zelq::TransactionScope transaction(conn);
            const zelq::PgResultPtr inserted = zelq::bundleload::run_statement(conn, PLACEHOLDER_INSERT_SQL, instant);
            zelq::bundleload::run_statement(conn, PLACEHOLDER_DELETE_SQL,
                                            {instant[0], {zelq::first_value(inserted.get())}});
            transaction.commit();
        } catch (const std::exception&) {
            // The load opens this chunk itself.
        }
    }
}

long long delete_planned_range(PGconn* conn, const tsdata_load_plan& plan) {
    if (!plan.first)
        return 0;
    const zelq::PgResultPtr result = zelq::bundleload::run_statement(conn, DELETE_RANGE_SQL, range_parameters(plan));
    return std::atoll(PQcmdTuples(result.get()));
}

}  // namespace zelq::bundleload
