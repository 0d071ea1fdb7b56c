#pragma once

#include "copy_format.h"
#include "sample_array.h"
#include "time_bound.h"

#include <libpq-fe.h>

#include <string>
#include <string_view>

// Reading raw samples of `tsdata` through binary COPY. `conn` is always the caller's open
// connection in autocommit mode; it is neither opened nor closed here, and nothing else may
// use it meanwhile.
namespace zelq::streamrail {

// "float8" when the `value` column of public.`table` is double precision, else "float4" (also
// when there is no such table or column). The table name goes as a statement parameter.
// Throws StreamrailError (database) when the query fails.
std::string detect_value_type(PGconn* conn, std::string_view table = "tsdata");

// The export statement for `value_type` with its two time places ($1, $2) still open.
// Throws StreamrailError (invalid value) "value_type 只能是 float4 或 float8" for any other text.
std::string build_export_sql(std::string_view value_type = DEFAULT_VALUE_TYPE);
// The query of that statement alone (for a client's own COPY, psql's \copy), places open.
std::string build_export_select(std::string_view value_type = DEFAULT_VALUE_TYPE);
// The same for EXPORT_SQL_UNORDERED's query.
std::string build_unordered_export_select(std::string_view value_type = DEFAULT_VALUE_TYPE);

// The samples of `tsdata` with start <= time_stamp < end and value_quality 256 or NULL, in
// time order, read with one COPY ... TO STDOUT (FORMAT BINARY) and decoded while the data
// arrives. Values of a float4 column are widened exactly.
// Throws StreamrailError: invalid value for a bad value type (before anything is sent) and for
// COPY data whose framing is wrong (after the COPY ended, so the connection stays usable) —
// among them "COPY BINARY 长度不是记录宽的整数倍，包可能损坏" and (checked first)
// "检测到 NULL 或非定宽字段，请改用 CSV 导出路径" for a row with a NULL field; database when the
// server refuses the statement or the COPY fails.
SampleArray export_tsdata_binary(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                 std::string_view value_type = DEFAULT_VALUE_TYPE);

// The same samples and values through EXPORT_SQL_UNORDERED: in the order the server reads
// them, time stamps converted exactly on the client (the doubles equal those of
// export_tsdata_binary). The same errors.
SampleArray export_tsdata_binary_unordered(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                           std::string_view value_type = DEFAULT_VALUE_TYPE);
// The same into `out`: its samples are replaced, its room is kept, so that a caller reading
// range after range fills one array again instead of allocating one per range. On a failure
// `out` holds what was read before it.
void export_tsdata_binary_unordered(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                    std::string_view value_type, SampleArray& out);

// `statement` (EXPORT_SQL_TEMPLATE, EXPORT_SQL_UNORDERED or EXPORT_SQL_STREAM form) with $1 and $2 replaced by the
// quoted literals of `start` and `end`.
std::string fill_time_bounds(PGconn* conn, std::string_view statement, const TimeBound& start, const TimeBound& end);

}  // namespace zelq::streamrail
