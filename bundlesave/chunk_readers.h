#pragma once

#include "line_sink.h"
#include "sample_array.h"
#include "spill_buffer.h"
#include "text_forms.h"

#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>

// Readers of the samples of one time range of tsdata: [start, end), value_quality 256 or
// NULL, ascending time_stamp. Bounds without an offset are read by the server in the
// connection's time zone.
namespace zelq::bundlesave {

// Binary COPY through streamrail, the rows unsorted on the server and their time stamps
// converted on the client; on any failure of that path prints
// "⚠ 二进制导出不可用，回退 CSV 路径: <cause>" and reads through the CSV path, whose failure is
// thrown. Either way the samples come in the order of order_samples (equal time stamps by
// tag id, then value).
zelq::streamrail::SampleArray export_tsdata_via_copy(PGconn* conn, const zelq::DateTime& start,
                                                     const zelq::DateTime& end, const zelq::line_sink& out = {});

// The same into `samples` (its samples replaced, its room kept, so that a reader fills one
// array chunk after chunk), with the value type of tsdata's value column given when it was
// asked once for all chunks (detect_value_type), else asked here.
void export_tsdata_via_copy(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                            zelq::streamrail::SampleArray& samples, const std::optional<std::string>& value_type,
                            const zelq::line_sink& out = {});

// One SELECT, rows fetched whole (NULL value gives NaN).
zelq::streamrail::SampleArray export_tsdata_to_array(PGconn* conn, const zelq::DateTime& start,
                                                     const zelq::DateTime& end);

namespace detail {

// The CSV path: COPY ... TO STDOUT in CSV, spooled into temporary storage that holds up to
// `memory_limit` bytes in memory and spills to an anonymous file beyond, then parsed. NULL
// values and NaN give NaN. Malformed text throws ExportError.
zelq::streamrail::SampleArray export_tsdata_via_copy_csv(PGconn* conn, const zelq::DateTime& start,
                                                         const zelq::DateTime& end,
                                                         std::size_t memory_limit = SpillBuffer::default_memory_limit);

// Parses CSV text of "epoch,tag_id,value" lines (each ended by "\n") from `storage`, from its
// start, into `out`.
void parse_sample_csv(SpillBuffer& storage, zelq::streamrail::SampleArray& out);

}  // namespace detail

}  // namespace zelq::bundlesave
