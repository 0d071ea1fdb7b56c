#include "tsdata_import.h"

#include "import_stop.h"
#include "index_maintenance.h"
#include "log_text.h"
#include "module_load.h"
#include "npz_import_loop.h"
#include "statement_runner.h"
#include "tsdata_load_plan.h"
#include "worker_connections.h"

#include <pg_type_oids.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <regex>

namespace zelq::bundleload {

namespace {

struct aggregate_view {
    const char* name;
    std::int64_t bucket_seconds;
    const char* first_line;
    const char* statement;          // the server's own batching
    const char* batched_statement;  // $3: the refresh options (jsonb) with this import's batch size
    std::int64_t most_buckets_per_batch;
    const char* second_line;
};

// At most a day of minutes, a week of hours and ten days (the server's default) per batch, so
// that no batch grows with the package.
const aggregate_view AGGREGATE_VIEWS[] = {
    {"tsdata_minutely", 60, "  刷新分钟级聚合 (tsdata_minutely)...",
     "CALL refresh_continuous_aggregate('tsdata_minutely', $1, $2)",
     "CALL refresh_continuous_aggregate('tsdata_minutely', $1, $2, options => $3)", 1440,
     "  ✓ tsdata_minutely 刷新完成"},
    {"tsdata_hourly", 3600, "  刷新小时级聚合 (tsdata_hourly)...",
     "CALL refresh_continuous_aggregate('tsdata_hourly', $1, $2)",
     "CALL refresh_continuous_aggregate('tsdata_hourly', $1, $2, options => $3)", 168, "  ✓ tsdata_hourly 刷新完成"},
    {"tsdata_daily", 86400, "  刷新日级聚合 (tsdata_daily)...",
     "CALL refresh_continuous_aggregate('tsdata_daily', $1, $2)",
     "CALL refresh_continuous_aggregate('tsdata_daily', $1, $2, options => $3)", 10, "  ✓ tsdata_daily 刷新完成"},
};

// The groups (bucket and tag) one refresh batch is meant to hold. Measured on TimescaleDB 2.28:
// its default of 10 buckets per batch plans every batch over all chunks (a year of 2,190 chunks
// is 52,560 batches of minutes; a month of them took 26 s, against 6-9 s in batches of 240 to
// 1,440), while a batch of far more groups than this leaves the server's default work memory
// and spills to disk (24 chunks of 1,000 tags: 240 minutes per batch took a quarter longer than 10).
constexpr double REFRESH_BATCH_GROUPS = 20000;

// Whether the server's refresh procedure takes refresh options (TimescaleDB 2.21 on).
const char* const REFRESH_TAKES_OPTIONS_SQL =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_proc WHERE proname = 'refresh_continuous_aggregate' "
    "AND 'options' = ANY (proargnames))";

const char* const TAG_COUNT_SQL = "SELECT count(*) FROM tags";

// Fresh statistics for the plans of the refresh: the loaded chunks have none.
const char* const ANALYZE_TSDATA_SQL = "ANALYZE tsdata";

constexpr std::int64_t MICROS_PER_SECOND = 1000000;
constexpr std::int64_t REFRESH_MARGIN_MICROS = 3600 * MICROS_PER_SECOND;
constexpr std::size_t ORDER_LINES = 5;

std::int64_t floor_to(std::int64_t value, std::int64_t step) {
    std::int64_t quotient = value / step;
    if (value % step != 0 && value < 0)
        --quotient;
    return quotient * step;
}

std::int64_t ceil_to(std::int64_t value, std::int64_t step) {
    const std::int64_t floored = floor_to(value, step);
    return floored == value ? value : floored + step;
}

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

void print_order(const std::vector<std::string>& sorted, const zelq::line_sink& sink) {
    zelq::emit_lines(sink, "文件导入顺序:");
    for (std::size_t i = 0; i < std::min(sorted.size(), ORDER_LINES); ++i) {
        zelq::emit_lines(sink, "  " + std::to_string(i + 1) + ". " + printable_text(base_name(sorted[i])) +
                                   " (时间戳: " + printable_text(extract_timestamp_from_filename(sorted[i])) + ")");
    }
    if (sorted.size() > ORDER_LINES) {
        zelq::emit_lines(sink, "  ... 还有 " + std::to_string(sorted.size() - ORDER_LINES) + " 个文件");
    }
}

// The paths in ascending order of their sort keys; equal keys keep their given order.
std::vector<std::string> sorted_by_stamp(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(paths.size());
    for (const auto& path : paths)
        keyed.emplace_back(extract_timestamp_from_filename(path), path);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed)
        sorted.push_back(std::move(entry.second));
    return sorted;
}

std::string local_now_text() {
    return zelq::iso_form(zelq::local_now());
}

// After a step: when the caller's connection to the server is gone, the import stops here, so
// that no later line claims what did not happen. `cause` is the step's failure, if any.
void stop_if_disconnected(PGconn* conn, const std::string& cause = {}) {
    if (conn == nullptr)
        return;
    std::string text;
    if (connection_stands(conn, &text))
        return;
    if (!cause.empty())
        text = cause;
    if (text.empty())
        text = PQerrorMessage(conn);
    throw ConnectionLostError(single_line_text(text));
}

// Rebuilds the key and indexes. With the connection gone nothing is tried and nothing is said:
// the import ends with the line that the database is incomplete.
void rebuild_indexes(PGconn* conn, import_summary& summary, const zelq::line_sink& sink, const worker_links* links) {
    if (conn == nullptr || !connection_stands(conn))
        return;
    try {
        summary.indexes = step_outcome<index_rebuild_summary>{rebuild_tsdata_indexes(conn, sink, links)};
    } catch (const ConnectionLostError& error) {
        summary.indexes = step_outcome<index_rebuild_summary>{std::string(error.what())};
    } catch (const std::exception& error) {
        zelq::emit_lines(sink, std::string("  ✗ 重建索引异常: ") + single_line_text(error.what()));
        summary.indexes = step_outcome<index_rebuild_summary>{std::string(error.what())};
    }
}

// One refresh call: an aggregate and a bucket-aligned part of its window.
struct refresh_call {
    std::size_t view = 0;
    std::int64_t start = 0;  // Unix microseconds
    std::int64_t end = 0;
};

// Each aggregate's window cut into up to `parts` bucket-aligned pieces of near-equal length;
// the pieces of all aggregates together cover exactly the windows the whole calls would.
std::vector<refresh_call> refresh_calls(const std::vector<aggregate_refresh_window>& windows, std::size_t parts) {
    std::vector<refresh_call> calls;
    for (std::size_t view = 0; view < windows.size(); ++view) {
        const std::int64_t bucket = AGGREGATE_VIEWS[view].bucket_seconds * MICROS_PER_SECOND;
        const std::int64_t start = zelq::to_unix_microseconds(windows[view].start);
        const std::int64_t end = zelq::to_unix_microseconds(windows[view].end);
        const std::int64_t buckets = (end - start) / bucket;
        const std::int64_t pieces =
            std::max<std::int64_t>(1, std::min<std::int64_t>(static_cast<std::int64_t>(parts), buckets));
        for (std::int64_t k = 0; k < pieces; ++k) {
            const std::int64_t from = k == 0 ? start : start + buckets * k / pieces * bucket;
            const std::int64_t to = k + 1 == pieces ? end : start + buckets * (k + 1) / pieces * bucket;
            calls.push_back({view, from, to});
        }
    }
    return calls;
}

// The batch size of each aggregate's calls; none: the server's own batching.
using batch_sizes = std::optional<std::vector<std::int64_t>>;

void run_refresh(PGconn* conn, const refresh_call& call, const batch_sizes& batches) {
    const aggregate_view& view = AGGREGATE_VIEWS[call.view];
    std::vector<zelq::statement_parameter> params = {
        {zelq::display_form(zelq::utc_from_unix_microseconds(call.start)), zelq::pg_oid::TIMESTAMPTZ},
        {zelq::display_form(zelq::utc_from_unix_microseconds(call.end)), zelq::pg_oid::TIMESTAMPTZ}};
    if (batches) {
        params.push_back(
            {"{\"buckets_per_batch\": " + std::to_string((*batches)[call.view]) + "}", zelq::pg_oid::JSONB});
    }
    bundleload::run_statement(conn, std::string(batches ? view.batched_statement : view.statement), params);
}

// Whether the refresh calls can carry their batch size; without an answer they cannot.
bool refresh_takes_options(PGconn* conn) {
    try {
        return zelq::first_value(run_statement(conn, REFRESH_TAKES_OPTIONS_SQL).get()) == "t";
    } catch (const std::exception&) {
        return false;
    }
}

// The tags the configuration lists (an aggregate bucket holds at most one group of each); 0 when
// that cannot be read.
std::int64_t configured_tags(PGconn* conn) {
    try {
        return std::stoll(zelq::first_value(run_statement(conn, TAG_COUNT_SQL).get()));
    } catch (const std::exception&) {
        return 0;
    }
}

// Each aggregate's batch size where the server takes it, for samples of `rows_per_second`.
batch_sizes refresh_batches(PGconn* conn, double rows_per_second) {
    if (!refresh_takes_options(conn))
        return std::nullopt;
    const std::int64_t tags = configured_tags(conn);
    std::vector<std::int64_t> sizes;
    for (const auto& view : AGGREGATE_VIEWS)
        sizes.push_back(refresh_batch_buckets(view.bucket_seconds, rows_per_second, tags));
    return sizes;
}

// Statistics of tsdata for the refresh's plans. A failure is a warning and the refresh goes on;
// a lost connection ends the import, and a stop ends it after the warning.
void analyse_tsdata(PGconn* conn, const zelq::line_sink& sink, zelq::CancelGroup* group) {
    zelq::throw_if_cancelled(group);
    try {
        run_statement(conn, ANALYZE_TSDATA_SQL);
    } catch (const std::exception& error) {
        if (!zelq::is_cancelled(group))
            stop_if_disconnected(conn, error.what());
        zelq::emit_lines(sink, std::string("  ⚠ 更新统计信息警告: ") + single_line_text(error.what()));
        zelq::throw_if_cancelled(group);
    }
}

// The three aggregates one after the other on the caller's connection, each line as it happens.
void refresh_one_after_another(PGconn* conn, const std::vector<aggregate_refresh_window>& windows,
                               const batch_sizes& batches, const zelq::line_sink& sink, zelq::CancelGroup* group) {
    const std::vector<refresh_call> whole = refresh_calls(windows, 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        zelq::throw_if_cancelled(group);
        zelq::emit_lines(sink, AGGREGATE_VIEWS[i].first_line);
        run_refresh(conn, whole[i], batches);
        zelq::emit_lines(sink, AGGREGATE_VIEWS[i].second_line);
    }
}

// Every aggregate's window split over the workers' connections, all calls at once (the
// aggregates all read tsdata, none another aggregate). The lines keep the order of the
// one-connection run: an aggregate's second line, and the first line of the next, come as
// soon as its pieces and those of the aggregates before it are done. The run stops at the
// first aggregate that failed.
void refresh_on_workers(PGconn* conn, const std::vector<aggregate_refresh_window>& windows, const batch_sizes& batches,
                        const zelq::line_sink& sink, const worker_links* links) {
    // Twice as many pieces as connections, the longest first, so that the connections free at
    // the end share the short ones rather than one waits on a long piece.
    std::vector<refresh_call> calls = refresh_calls(windows, 2 * links->count);
    std::stable_sort(calls.begin(), calls.end(),
                     [](const refresh_call& a, const refresh_call& b) { return a.end - a.start > b.end - b.start; });
    std::vector<std::function<void(PGconn*)>> jobs;
    for (const auto& call : calls)
        jobs.emplace_back([call, batches](PGconn* worker) { run_refresh(worker, call, batches); });

    // Under the runner's lock: the pieces left of each aggregate, and the first not yet reported.
    std::vector<std::size_t> pieces_left(windows.size(), 0);
    for (const auto& call : calls)
        ++pieces_left[call.view];
    std::vector<bool> failed(windows.size(), false);
    std::size_t reported = 0;
    bool halted = false;
    const auto report_done_views = [&] {
        while (!halted && reported < windows.size() && pieces_left[reported] == 0) {
            if (failed[reported]) {
                halted = true;
                return;
            }
            zelq::emit_lines(sink, AGGREGATE_VIEWS[reported].second_line);
            if (++reported < windows.size())
                zelq::emit_lines(sink, AGGREGATE_VIEWS[reported].first_line);
        }
    };
    zelq::emit_lines(sink, AGGREGATE_VIEWS[0].first_line);
    const auto failures =
        run_on_worker_connections(conn, links, jobs, [&](std::size_t index, const std::optional<job_failure>& failure) {
            const std::size_t view = calls[index].view;
            --pieces_left[view];
            if (failure)
                failed[view] = true;
            report_done_views();
        });
    for (std::size_t view = 0; view < windows.size(); ++view) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].view == view && failures[i])
                throw DatabaseError(failures[i]->message, failures[i]->sqlstate);
        }
    }
}

// Statistics first, then the refresh. With workers the refresh is spread over their connections.
// `rows` samples were loaded between `earliest` and `latest`.
void refresh_aggregates(PGconn* conn, std::int64_t earliest, std::int64_t latest, std::int64_t rows,
                        const zelq::line_sink& sink, const worker_links* links) {
    zelq::CancelGroup* const group = links != nullptr ? links->group : nullptr;
    zelq::emit_lines(sink, "\n--- 刷新连续聚合视图 ---");
    std::vector<aggregate_refresh_window> windows;
    try {
        const zelq::DateTime first = zelq::utc_from_unix_microseconds(earliest);
        const zelq::DateTime last = zelq::utc_from_unix_microseconds(latest);
        const zelq::DateTime range_start = zelq::utc_from_unix_microseconds(earliest - REFRESH_MARGIN_MICROS);
        const zelq::DateTime range_end = zelq::utc_from_unix_microseconds(latest + REFRESH_MARGIN_MICROS);
        zelq::emit_lines(sink, "  计算刷新范围: " + zelq::display_form(first) + " -> " + zelq::display_form(last));
        zelq::emit_lines(sink, "  实际执行范围: " + zelq::display_form(range_start) + " -> " +
                                   zelq::display_form(range_end) + " (放宽1小时)");
        windows = aggregate_refresh_windows(first, last);
    } catch (const std::exception& error) {
        zelq::emit_lines(sink, std::string("  ⚠ 连续聚合刷新警告: ") + single_line_text(error.what()));
        return;
    }
    analyse_tsdata(conn, sink, group);
    try {
        const double span_seconds = static_cast<double>(latest - earliest) / MICROS_PER_SECOND + 1.0;
        const batch_sizes batches = refresh_batches(conn, static_cast<double>(rows) / span_seconds);
        if (links == nullptr || links->count < 2)
            refresh_one_after_another(conn, windows, batches, sink, group);
        else
            refresh_on_workers(conn, windows, batches, sink, links);
        zelq::emit_lines(sink, "  ✓ 所有连续聚合视图刷新完成");
    } catch (const std::exception& error) {
        stop_if_disconnected(conn, error.what());
        zelq::emit_lines(sink, std::string("  ⚠ 连续聚合刷新警告: ") + single_line_text(error.what()));
    }
}

// The span (Unix microseconds) the aggregates are refreshed over: every file loaded or found
// already stored, and the plan's whole range when it asks for it; none when that is empty.
std::optional<std::pair<std::int64_t, std::int64_t>> refresh_span(const import_summary& summary,
                                                                  const tsdata_load_plan* plan) {
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    const auto take = [&span](std::int64_t first, std::int64_t last) {
        span = span ? std::make_pair(std::min(span->first, first), std::max(span->second, last))
                    : std::make_pair(first, last);
    };
    const auto micros = [](const std::string& iso) { return zelq::to_unix_microseconds(zelq::parse_iso_form(iso)); };
    for (const auto& detail : summary.import_details)
        take(micros(detail.first_timestamp), micros(detail.last_timestamp));
    for (const auto& file : summary.present_files)
        take(micros(file.first_timestamp), micros(file.last_timestamp));
    if (plan != nullptr && plan->refresh_whole_range && plan->first && plan->last) {
        take(zelq::to_unix_microseconds(zelq::utc_from_unix_seconds(*plan->first)),
             zelq::to_unix_microseconds(zelq::utc_from_unix_seconds(*plan->last)));
    }
    return span;
}

}  // namespace

std::string extract_timestamp_from_filename(const std::string& filepath) {
    static const std::regex stamp("[0-9]{8}_[0-9]{6}");
    const std::string name = base_name(filepath);
    std::smatch match;
    if (std::regex_search(name, match, stamp))
        return match.str();
    return name;
}

std::int64_t refresh_batch_buckets(std::int64_t bucket_seconds, double rows_per_second, std::int64_t tags) {
    std::int64_t most = 1;
    for (const auto& view : AGGREGATE_VIEWS) {
        if (view.bucket_seconds == bucket_seconds)
            most = view.most_buckets_per_batch;
    }
    // No samples counted (a run that found every file stored): the tags alone bound a bucket.
    double groups = rows_per_second * static_cast<double>(bucket_seconds);
    if (tags > 0)
        groups = groups > 0 ? std::min(groups, static_cast<double>(tags)) : static_cast<double>(tags);
    if (!(groups > 0))
        return most;
    const double buckets = std::floor(REFRESH_BATCH_GROUPS / groups);
    if (buckets >= static_cast<double>(most))
        return most;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(buckets));
}

std::vector<aggregate_refresh_window> aggregate_refresh_windows(const zelq::DateTime& earliest,
                                                                const zelq::DateTime& latest) {
    const std::int64_t from = zelq::to_unix_microseconds(earliest) - REFRESH_MARGIN_MICROS;
    const std::int64_t to = zelq::to_unix_microseconds(latest) + REFRESH_MARGIN_MICROS;
    std::vector<aggregate_refresh_window> windows;
    for (const auto& view : AGGREGATE_VIEWS) {
        const std::int64_t bucket = view.bucket_seconds * MICROS_PER_SECOND;
        aggregate_refresh_window window;
        window.view = view.name;
        window.bucket_seconds = view.bucket_seconds;
        window.start = zelq::utc_from_unix_microseconds(floor_to(from, bucket));
        window.end = zelq::utc_from_unix_microseconds(ceil_to(to, bucket));
        windows.push_back(window);
    }
    return windows;
}

namespace {

void print_loop_totals(const import_summary& summary, const zelq::line_sink& sink) {
    zelq::emit_lines(sink, "\n时间序列数据导入完成！");
    zelq::emit_lines(sink, "成功处理: " + std::to_string(summary.processed_files) + "/" +
                               std::to_string(summary.total_files) + " 个文件");
    if (!summary.present_files.empty()) {
        zelq::emit_lines(sink, "已导入过（跳过）: " + std::to_string(summary.present_files.size()) + " 个文件");
    }
    zelq::emit_lines(sink, "总导入行数: " + zelq::group_thousands(static_cast<long long>(summary.total_rows)));
}

// Compresses after a load that stored files or found them stored already: a run that completes an
// interrupted one compresses what that one left, as a clean import of the package would have.
void compress_loaded_chunks(PGconn* conn, import_summary& summary, const zelq::line_sink& sink,
                            const worker_links* links) {
    if (summary.processed_files == 0 && summary.present_files.empty())
        return;
    try {
        summary.compress = step_outcome<compression_summary>{compress_all_tsdata_chunks(conn, sink, links)};
    } catch (const ConnectionLostError&) {
        throw;
    } catch (const std::exception& error) {
        stop_if_disconnected(conn, error.what());
        zelq::emit_lines(sink,
                         std::string("  ⚠ 压缩阶段异常（不影响已导入的数据）: ") + single_line_text(error.what()));
        summary.compress = step_outcome<compression_summary>{std::string(error.what())};
    }
    stop_if_disconnected(conn);
}

// The import's cancel group (none without one).
zelq::CancelGroup* group_of(const worker_links* links) {
    return links == nullptr ? nullptr : links->group;
}

void load_files(PGconn* conn, const std::vector<std::string>& sorted, int batch_size, int parallel_workers,
                const std::optional<zelq::connection_params>& worker_params, bool manage_indexes,
                import_summary& summary, const zelq::line_sink& sink, const worker_links* links) {
    try {
        _import_npz_files(conn, sorted, batch_size, parallel_workers, worker_params, summary, sink, group_of(links));
    } catch (...) {
        // The key and indexes dropped for the load come back whatever happened to it, as long
        // as the connection stands (else the next import repairs them first); after a stop, on a
        // connection outside the group (see stoppable_import).
        if (manage_indexes && !zelq::is_cancelled(group_of(links)))
            rebuild_indexes(conn, summary, sink, links);
        throw;
    }
    summary.end_time = local_now_text();
    print_loop_totals(summary, sink);
}

// Whether the rebuild found the key stored twice (the server refused it as a unique violation).
bool key_refused_as_duplicate(const import_summary& summary) {
    const index_rebuild_summary* rebuilt = summary.indexes ? summary.indexes->record() : nullptr;
    return rebuilt != nullptr && rebuilt->duplicate_keys();
}

// The bulk load stored the same key twice. Every row of the plan's range came from this load
// (the range was empty before), so they go, the key comes back, and the files are loaded again
// with the key in place, which refuses a conflicting file as a whole.
void reload_with_key(PGconn* conn, const std::vector<std::string>& sorted, int batch_size, int parallel_workers,
                     const std::optional<zelq::connection_params>& worker_params, const tsdata_load_plan& plan,
                     import_summary& summary, const zelq::line_sink& sink, const worker_links* links) {
    zelq::emit_lines(
        sink,
        "  ⚠ tsdata 主键无法重建（多为导出包中重复的 (time_stamp, tag_id)），删除本次导入的样本后保留主键重新导入");
    const long long deleted = delete_planned_range(conn, plan);
    zelq::emit_lines(sink, "  已删除本次导入的 " + zelq::group_thousands(deleted) + " 行");
    rebuild_indexes(conn, summary, sink, links);
    stop_if_disconnected(conn);
    if (!missing_tsdata_keys(conn).empty())
        return;
    import_summary again;
    again.start_time = summary.start_time;
    again.total_files = summary.total_files;
    again.indexes = summary.indexes;
    summary = std::move(again);
    load_files(conn, sorted, batch_size, parallel_workers, worker_params, false, summary, sink, links);
    zelq::throw_if_cancelled(group_of(links));
    compress_loaded_chunks(conn, summary, sink, links);
}

import_summary run_tsdata_import(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                                 bool manage_indexes, int parallel_workers,
                                 const std::optional<zelq::connection_params>& worker_params,
                                 const zelq::line_sink& line_sink, const tsdata_load_plan* plan,
                                 zelq::CancelGroup* group) {
    require_module_ready();
    if (batch_size < 1)
        throw InvalidValueError("batch_size 必须大于 0");
    import_summary summary;
    // The steps after the file loop use the workers' connections too; the group reaches every
    // step, also one without workers.
    std::optional<worker_links> links;
    if (parallel_workers > 1 && worker_params)
        links = worker_links{*worker_params, std::min(static_cast<std::size_t>(parallel_workers), max_import_workers()),
                             group};
    else if (group != nullptr)
        links = worker_links{{}, 0, group};
    const worker_links* const workers = links ? &*links : nullptr;
    zelq::throw_if_cancelled(group);
    zelq::emit_lines(line_sink, "开始导入时间序列数据...");
    zelq::emit_lines(line_sink, "对 " + std::to_string(npz_files.size()) + " 个npz文件按时间顺序排序...");
    std::vector<std::string> sorted;
    try {
        sorted = sorted_by_stamp(npz_files);
        print_order(sorted, line_sink);
        summary.start_time = local_now_text();
        summary.total_files = static_cast<std::int64_t>(sorted.size());
    } catch (...) {
        if (manage_indexes)
            rebuild_indexes(conn, summary, line_sink, workers);
        throw;
    }
    // Workers that opened chunks would wait for each other's commit: the chunks come first.
    if (workers != nullptr && pool_size(parallel_workers, sorted.size(), worker_params) > 0) {
        try {
            create_planned_chunks(conn, plan != nullptr ? *plan : plan_tsdata_load(conn, sorted));
        } catch (const std::exception&) {
            // The loaders open the chunks themselves.
        }
    }
    load_files(conn, sorted, batch_size, parallel_workers, worker_params, manage_indexes, summary, line_sink, workers);
    zelq::throw_if_cancelled(group);
    try {
        compress_loaded_chunks(conn, summary, line_sink, workers);
    } catch (const ConnectionLostError&) {
        // As after a loss in the load: the key and indexes come back while the connection stands.
        if (manage_indexes && !zelq::is_cancelled(group))
            rebuild_indexes(conn, summary, line_sink, workers);
        throw;
    }
    zelq::throw_if_cancelled(group);
    if (manage_indexes) {
        rebuild_indexes(conn, summary, line_sink, workers);
        zelq::throw_if_cancelled(group);
        stop_if_disconnected(conn);
        if (plan != nullptr && plan->bulk && key_refused_as_duplicate(summary)) {
            reload_with_key(conn, sorted, batch_size, parallel_workers, worker_params, *plan, summary, line_sink,
                            workers);
            zelq::throw_if_cancelled(group);
        }
    }
    if (const auto span = refresh_span(summary, plan)) {
        refresh_aggregates(conn, span->first, span->second, summary.total_rows, line_sink, workers);
        zelq::throw_if_cancelled(group);
    } else {
        zelq::emit_lines(line_sink, "  跳过聚合刷新（没有成功导入的文件）");
    }
    return summary;
}

// A run that the group stopped: what the stop left of the key and indexes comes back outside the
// group, and ImportStopped says whether that worked. Other failures pass on unchanged.
import_summary stoppable_import(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                                bool manage_indexes, int parallel_workers,
                                const std::optional<zelq::connection_params>& worker_params,
                                const zelq::line_sink& line_sink, const tsdata_load_plan* plan,
                                zelq::CancelGroup* group) {
    try {
        return run_tsdata_import(conn, npz_files, batch_size, manage_indexes, parallel_workers, worker_params,
                                 line_sink, plan, group);
    } catch (const ImportStopped&) {
        throw;
    } catch (...) {
        if (!zelq::is_cancelled(group))
            throw;
        const bool keyed = !manage_indexes ||
                           restore_keys_after_stop(worker_params ? *worker_params : zelq::params_of(conn), line_sink);
        throw ImportStopped(keyed);
    }
}

}  // namespace

import_summary import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                                      bool manage_indexes, int parallel_workers,
                                      const std::optional<zelq::connection_params>& worker_params,
                                      const zelq::line_sink& line_sink, zelq::CancelGroup* cancel_group) {
    return stoppable_import(conn, npz_files, batch_size, manage_indexes, parallel_workers, worker_params, line_sink,
                            nullptr, cancel_group);
}

import_summary import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                                      bool manage_indexes, int parallel_workers,
                                      const std::optional<zelq::connection_params>& worker_params,
                                      const zelq::line_sink& line_sink, const tsdata_load_plan& plan,
                                      zelq::CancelGroup* cancel_group) {
    return stoppable_import(conn, npz_files, batch_size, manage_indexes, parallel_workers, worker_params, line_sink,
                            &plan, cancel_group);
}

}  // namespace zelq::bundleload
