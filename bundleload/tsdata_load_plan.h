#pragma once

#include "line_sink.h"

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

// Keeps tsdata whole across a package import: the key and both indexes are in place before the
// load, and they are dropped for the load only when no sample of the package can collide.
namespace zelq::bundleload {

// The names among tsdata_pkey, idx_tsdata_latest and tsdata_time_stamp_idx that are missing
// from tsdata, in that order.
std::vector<std::string> missing_tsdata_keys(PGconn* conn);

// Why tsdata may lack its key or indexes when they are repaired.
enum class missing_keys_origin {
    earlier_import,  // found at the start of an import: an earlier one may have been interrupted
    stopped_import,  // this import was stopped after it dropped them for its load
};

// Re-creates a key or index that is missing, with a first line that says why (`origin`).
// Returns true when it repaired something. Throws ImportError with the server's text when the
// key or an index cannot be rebuilt, naming the remedy when the server refused the key as a
// unique violation (tsdata already holds duplicate keys); at the start of an import nothing is
// then loaded.
bool repair_tsdata_keys(PGconn* conn, const zelq::line_sink& line_sink = {},
                        missing_keys_origin origin = missing_keys_origin::earlier_import);

// How the samples of one package go into tsdata.
struct tsdata_load_plan {
    // True: load without key and indexes (dropped before, rebuilt after). Only when tsdata holds
    // nothing in [first - 1 s, last + 1 s] and no two files overlap in time.
    bool bulk = false;
    // Earliest and latest finite time stamp of the readable files (Unix seconds).
    std::optional<double> first;
    std::optional<double> last;
    // Why the key stays in place (empty for a bulk load).
    std::string keyed_reason;
    // The earliest and the latest storable time stamp of each readable file (Unix seconds): the
    // instants whose chunks the load needs.
    std::vector<double> chunk_probes;
    // Refresh the aggregates over [first, last] whatever was loaded (set after a key repair:
    // the interrupted import may have stored samples that they do not hold yet).
    bool refresh_whole_range = false;
};

// Reads the time range of every file (unreadable files are left to the load, which refuses
// them) and probes tsdata for that range through its time index.
tsdata_load_plan plan_tsdata_load(PGconn* conn, const std::vector<std::string>& npz_files);

// Creates the chunk of every probe instant of the plan that no chunk of tsdata covers yet (the
// chunk list read once), a batch of them per short transaction (placeholder samples stored and
// deleted again), so that concurrent loaders find their chunks there and do not wait for each
// other's commit to open them. Leaves tsdata's samples as they were; a chunk that cannot be
// created here is left to the load. Never throws for database errors.
void create_planned_chunks(PGconn* conn, const tsdata_load_plan& plan);

// Deletes the samples of tsdata in the plan's range, which held nothing before the load.
// Returns the number of rows deleted.
long long delete_planned_range(PGconn* conn, const tsdata_load_plan& plan);

}  // namespace zelq::bundleload
