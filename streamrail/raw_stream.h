#pragma once

#include "time_bound.h"

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Raw samples of a time range between the server and a byte stream, undecoded, in memory
// bounded by a block size. The raw tuple stream is the binary COPY tuples of the columns
// time_stamp, tag_id, value (each field an int32 length and the column's own binary form),
// without COPY header and trailer.
namespace zelq::streamrail {

// Receives a block of bytes; must consume or copy them during the call.
using ByteSink = std::function<void(const char* data, std::size_t size)>;
// Fills `buffer` with at most `capacity` bytes and returns how many; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// Writes the raw tuples of the samples in [start, end) with value_quality 256 or NULL, in time
// order, into `sink`, in writes of at least `block` bytes (the last one may be shorter).
// Returns the bytes written, 0 for an empty range (no write then).
// Throws StreamrailError: database for a failed statement or COPY; invalid value for framing
// faults — "COPY 返回的不是 BINARY 格式", "COPY BINARY 流尾异常: b'..'" and the like — reported
// after the COPY ended. Bytes written before a failure stay written. A failing sink ends the
// COPY before its exception propagates.
std::uint64_t stream_export_chunk(PGconn* conn, const TimeBound& start, const TimeBound& end, const ByteSink& sink,
                                  std::size_t block = 1048576);

// Feeds a raw tuple stream read from `source` (at most `block` bytes per read) into
// public.`table`'s `columns` with one binary COPY FROM STDIN, adding header and trailer; the
// source's blocks are sent as they come. Returns the tuple bytes sent, 0 for an empty source.
// The tuple framing is checked on the way (field count = columns.size(), lengths, a stream
// that ends inside a tuple): a fault ends the COPY in failure, so nothing is stored, and throws
// StreamrailError (invalid value); server refusals throw StreamrailError (database). A failing
// source also ends the COPY in failure before its exception propagates.
std::uint64_t stream_import_chunk(PGconn* conn, const ByteSource& source, std::string_view table = "tsdata",
                                  std::size_t block = 1048576,
                                  const std::vector<std::string>& columns = {"time_stamp", "tag_id", "value"});

}  // namespace zelq::streamrail
