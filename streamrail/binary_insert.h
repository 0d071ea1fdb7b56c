#pragma once

#include "sample_array.h"

#include <libpq-fe.h>

#include <cstdint>
#include <string_view>

namespace zelq::streamrail {

// What insert_tsdata_binary did.
struct insert_result {
    std::int64_t total_inserted = 0;     // rows stored: the length of the array
    double insert_time_ms = 0.0;         // milliseconds for the batches, rounded to 2 decimals
    std::int64_t batches_processed = 0;  // COPY statements run: ceil(rows / batch_rows)
    std::int64_t avg_batch_size = 0;     // total_inserted / batches_processed, 0 without batches
};

// Stores `data` in public.`table` (columns time_stamp, tag_id, value, value_quality) with one
// binary COPY FROM STDIN per `batch_rows` rows, all in one transaction on the caller's
// autocommit connection (a savepoint when the caller holds a transaction open): either every
// row is stored or, on any failure, none, and the connection is back in its former state.
// Times go as the server's binary timestamps rounded to the nearest microsecond; values as the
// `value` column's type (detect_value_type); value_quality NULL. An empty array returns all
// zeros without touching the connection.
// Throws StreamrailError: invalid value for inconsistent columns, batch_rows < 1 or a time
// that cannot be converted (before anything is sent); database, with the server's text and
// SQLSTATE, for a failed statement or COPY.
insert_result insert_tsdata_binary(PGconn* conn, const SampleArray& data, std::int64_t batch_rows = 1000000,
                                   std::string_view table = "tsdata");

}  // namespace zelq::streamrail
