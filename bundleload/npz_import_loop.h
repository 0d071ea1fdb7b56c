#pragma once

#include "import_records.h"
#include "line_sink.h"
#include "pq_connect.h"

#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The file loop of the time-series import: NPZ files one by one on the caller's connection,
// or on a pool of workers with one connection of their own per file.
namespace zelq::bundleload {

// The outcome of one file.
struct file_import_result {
    std::string filename;
    std::int64_t rows = 0;
    double load_ms = 0.0;
    double insert_ms = 0.0;
    std::optional<double> first;
    std::optional<double> last;
    std::optional<std::string> error;
    bool empty = false;
    // Refused for its keys, but every sample was stored already with the same value.
    bool present = false;
    // The file failed because the connection to the server was lost.
    bool connection_lost = false;
};

// The most pool threads one import uses, whatever is asked: a small multiple of the cores.
std::size_t max_import_workers();

// The number of pool threads for `requested` workers and `files` files: 0 when the
// sequential path is taken, else min(requested, files, max_import_workers()), at least 2.
std::size_t pool_size(int requested, std::size_t files, const std::optional<zelq::connection_params>& worker_params);

// Imports the files in the given order and folds the outcomes, in that order, into `summary`
// (processed_files, total_rows, failed_files, import_details, present_files and, on the
// parallel path, parallel_workers and parallel_seconds). Files whose time ranges meet load in
// list order, so of two conflicting files the earlier keeps its samples. A lost connection
// stops the loop (no further file starts) with ConnectionLostError; so does a worker that cannot
// connect while `conn` (when given) no longer reaches the server. The workers connect with
// `worker_params` (holding a password: never printed, logged or stored; only the server's own
// error text is) and enrol in `cancel_group` when given. Once the group is cancelled no further
// file is begun: the files done are folded in and zelq::CancelledError is thrown.
void _import_npz_files(PGconn* conn, const std::vector<std::string>& sorted_npz_files, int batch_size,
                       int parallel_workers, const std::optional<zelq::connection_params>& worker_params,
                       import_summary& summary, const zelq::line_sink& line_sink = {},
                       zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundleload
