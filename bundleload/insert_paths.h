#pragma once

#include "binary_insert.h"
#include "line_sink.h"
#include "sample_array.h"

#include <libpq-fe.h>

#include <cstdint>
#include <exception>
#include <string>

// The insert paths of the time-series import: binary COPY first, CSV as fallback, and the
// earlier CSV path.
namespace zelq::bundleload {

using zelq::streamrail::SampleArray;
using insert_result = zelq::streamrail::insert_result;

// Loads `data` with insert_tsdata_binary (batches of max(batch_size, 1 000 000) rows, all
// or nothing); when the binary path itself cannot carry the rows, with one warning line,
// through the CSV fallback. A server refusal of the rows (a key conflict, say) and a lost
// connection are raised as they are. Since the binary call stores nothing when it fails, no
// sample is stored twice.
insert_result batch_insert_tsdata_optimized(PGconn* conn, const SampleArray& data, int batch_size = 50000,
                                            const zelq::line_sink& line_sink = {});

// True when `error`, raised by the binary insert on `conn`, is one the CSV path may not meet:
// the binary format was refused on either side while the connection stands.
bool binary_path_cannot_carry(PGconn* conn, const std::exception& error);

// True when tsdata holds every sample of `data` at its instant and tag with the same value (as
// the column stores it): the samples of a file that an earlier import already loaded.
bool samples_already_stored(PGconn* conn, const SampleArray& data);

// The SQL expression of the instant `micros` (an int8 expression) microseconds after 2000-01-01
// 00:00 UTC, in immutable operators only: for a bound parameter the server folds it to a constant
// while planning, so the chunks outside it are excluded before the statement runs.
std::string pg_micros_instant(const std::string& micros);

// CSV fallback: every batch inside one transaction; time stamps as UTC instants to the
// microsecond and values in their shortest round-trip text, so nothing is lost against the
// binary path. Then compresses the chunks that end at or before the first sample. Throws
// (after its error line) when the load fails; nothing of the call is then stored.
insert_result _batch_insert_tsdata_optimized_csv(PGconn* conn, const SampleArray& data, int batch_size = 50000,
                                                 const zelq::line_sink& line_sink = {});

// The earlier CSV path (not used by the import): local time with its UTC offset, every batch
// committed on its own, compression afterwards.
insert_result batch_insert_tsdata(PGconn* conn, const SampleArray& data, int batch_size = 50000,
                                  const zelq::line_sink& line_sink = {});

// One CSV row of the fallback, with its line feed: "2024-01-01 00:00:00.000001+00,7,0.1,".
// `real_values`: the value column is real, so the value is written as the 32-bit float
// that the server stores.
std::string fallback_csv_row(double time_stamp, std::int32_t tag_id, double value, bool real_values);

// One CSV row of the earlier path, with its line feed.
std::string legacy_csv_row(double time_stamp, std::int32_t tag_id, double value);

}  // namespace zelq::bundleload
