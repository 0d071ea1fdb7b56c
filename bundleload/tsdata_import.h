#pragma once

#include "import_records.h"
#include "line_sink.h"
#include "pq_connect.h"
#include "text_forms.h"
#include "tsdata_load_plan.h"

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The time-series step of a package import: NPZ files in time order, then compression,
// key and index rebuild, and the refresh of the three continuous aggregates.
namespace zelq::bundleload {

// The sort key of a path: the leftmost "YYYYMMDD_HHMMSS" run of its base name, else the base
// name itself.
std::string extract_timestamp_from_filename(const std::string& filepath);

// One continuous aggregate and the refresh window it gets: whole buckets of the aggregate
// that cover the imported samples widened by one hour at each end.
struct aggregate_refresh_window {
    std::string view;
    std::int64_t bucket_seconds = 0;
    zelq::DateTime start;  // UTC, offset +00:00
    zelq::DateTime end;
};

// The windows of tsdata_minutely, tsdata_hourly and tsdata_daily for samples between
// `earliest` and `latest` (instants with an offset).
std::vector<aggregate_refresh_window> aggregate_refresh_windows(const zelq::DateTime& earliest,
                                                                const zelq::DateTime& latest);

// Buckets per batch of the aggregate refresh for an aggregate of `bucket_seconds` over samples
// arriving at `rows_per_second` (0: none counted) of `tags` tags (0: unknown): as many as keep a batch near 20,000
// groups of bucket and tag, at least one, at most a day of minutes, a week of hours or ten days.
std::int64_t refresh_batch_buckets(std::int64_t bucket_seconds, double rows_per_second, std::int64_t tags);

// Imports the files (any order; sorted here by extract_timestamp_from_filename, stable).
// With `manage_indexes` the key and the indexes of tsdata are re-created at the end, also
// when the file loop fails, before that failure is passed on (unless the connection is gone).
// A file refused for its keys whose every sample is stored already with the same value is
// listed under present_files, not failed_files. The aggregates are refreshed over the files
// loaded or present, after tsdata is analysed; where the server takes refresh options each call
// names its batch size (refresh_batch_buckets). When the connection to the server is lost, the
// import stops at that point with ConnectionLostError.
//
// The pool's connections come from `worker_params` (holding a password: never printed, logged
// or stored) and enrol in `cancel_group` when given, as the caller enrolled `conn`. Once the
// group is cancelled the import begins no further file, batch of refreshes or compressions; it
// brings back tsdata's key and indexes on a connection outside the group
// (restore_keys_after_stop) and throws ImportStopped.
import_summary import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size = 50000,
                                      bool manage_indexes = true, int parallel_workers = 1,
                                      const std::optional<zelq::connection_params>& worker_params = std::nullopt,
                                      const zelq::line_sink& line_sink = {}, zelq::CancelGroup* cancel_group = nullptr);

// The same for a package import that planned the load (plan_tsdata_load) and dropped the key
// for a bulk load. When that key cannot be rebuilt afterwards (the package held the same key
// twice), the rows of the plan's range, all added by this load, are deleted, the key and
// indexes rebuilt, and the files loaded again with the key in place: a conflicting file then
// stores nothing and is listed under failed_files. With the plan's refresh_whole_range the
// aggregates are refreshed over the plan's whole range, even when no file was loaded.
import_summary import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                                      bool manage_indexes, int parallel_workers,
                                      const std::optional<zelq::connection_params>& worker_params,
                                      const zelq::line_sink& line_sink, const tsdata_load_plan& plan,
                                      zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundleload
