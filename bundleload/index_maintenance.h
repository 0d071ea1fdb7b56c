#pragma once

#include "import_records.h"
#include "line_sink.h"
#include "text_forms.h"
#include "worker_connections.h"

#include <libpq-fe.h>

#include <array>
#include <string>
#include <vector>

// Key, index and chunk-compression maintenance around a bulk load of tsdata.
namespace zelq::bundleload {

// Entry i of one list drops what entry i of the other creates.
inline const std::array<std::string, 3> TSDATA_DROP_INDEX_DDL = {
    "ALTER TABLE tsdata DROP CONSTRAINT IF EXISTS tsdata_pkey",
    "DROP INDEX IF EXISTS idx_tsdata_latest",
    "DROP INDEX IF EXISTS tsdata_time_stamp_idx",
};
inline const std::array<std::string, 3> TSDATA_INDEX_DDL = {
    "ALTER TABLE tsdata ADD CONSTRAINT tsdata_pkey PRIMARY KEY (tag_id, time_stamp)",
    "CREATE INDEX idx_tsdata_latest ON tsdata (tag_id, time_stamp DESC)",
    "CREATE INDEX tsdata_time_stamp_idx ON tsdata (time_stamp DESC)",
};

// Drops the key and the two indexes; returns the statements that ran without error.
// Throws ImportError only when `conn` is already closed.
std::vector<std::string> drop_tsdata_indexes(PGconn* conn, bool quiet = false, const zelq::line_sink& line_sink = {});

// Compresses every uncompressed chunk of tsdata, oldest first, and (on TimescaleDB) every chunk
// compressed before that has received rows since; each line as soon as what it reports is done.
// Throws when the chunk list cannot be read, and ConnectionLostError when a connection is lost on
// the way (no further chunk is begun; no line for the chunk it hit or any after it).
compression_summary compress_all_tsdata_chunks(PGconn* conn, const zelq::line_sink& line_sink = {});
// The same with the chunks compressed at once on the workers' connections from `links` (null:
// one after the other on `conn`); lines and record as in the sequential form, in chunk order.
compression_summary compress_all_tsdata_chunks(PGconn* conn, const zelq::line_sink& line_sink,
                                               const worker_links* links);

// Re-creates the key and the two indexes. Throws ImportError when `conn` is already closed, and
// ConnectionLostError, without a line, when it is lost on the way (nothing more is tried on it);
// a statement that fails otherwise is listed under `errors` with an error line.
index_rebuild_summary rebuild_tsdata_indexes(PGconn* conn, const zelq::line_sink& line_sink = {});
// The same with the three built at once on connections of their own from `links` (the key as
// a unique index made the key afterwards); null `links` builds them one after the other on
// `conn`. Lines, record and errors as in the sequential form, in statement order.
index_rebuild_summary rebuild_tsdata_indexes(PGconn* conn, const zelq::line_sink& line_sink, const worker_links* links);

// Compresses the uncompressed chunks whose range ends at or before `before_time` (a value
// without offset is read in the connection's time zone). Never throws for database errors.
chunk_compression_result compress_chunks_before_time(PGconn* conn, const zelq::DateTime& before_time,
                                                     const zelq::line_sink& line_sink = {});

}  // namespace zelq::bundleload
