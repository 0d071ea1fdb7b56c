/*
 * Moves raw binary COPY data between a database and caller-supplied byte callbacks, in both
 * directions. Export runs a time-bounded COPY out and passes its messages to a CopyStreamUnframer
 * bound to the sink. Import wraps the source's bytes in the COPY binary header and trailer, and
 * checks them tuple by tuple before each chunk is sent.
 */
#include "raw_stream.h"

#include "binary_export.h"
#include "copy_format.h"
#include "copy_stream_unframer.h"
#include "messages.h"
#include "pq_copy.h"
#include "pq_handles.h"
#include "streamrail_error.h"
#include "tuple_walker.h"

#include <algorithm>
#include <memory>

namespace zelq::streamrail {

namespace {
constexpr int STREAM_FIELDS = 3;  // time_stamp, tag_id, value
}  // namespace

std::uint64_t stream_export_chunk(PGconn* conn, const TimeBound& start, const TimeBound& end, const ByteSink& sink,
                                  std::size_t block) {
    if (block == 0) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::BLOCK_INVALID));
    }
    const std::string sql = fill_time_bounds(conn, EXPORT_SQL_STREAM, start, end);
    CopyStreamUnframer unframer(STREAM_FIELDS, block, sink);
    with_database_errors(
        [&] { copy_out(conn, sql, [&unframer](const char* data, std::size_t size) { unframer.feed(data, size); }); });
    return unframer.finish();
}

std::uint64_t stream_import_chunk(PGconn* conn, const ByteSource& source, std::string_view table, std::size_t block,
                                  const std::vector<std::string>& columns) {
    if (block == 0) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::BLOCK_INVALID));
    }
    if (columns.empty()) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::COLUMNS_EMPTY));
    }
    const std::string sql = copy_from_stdin_sql(table, columns, "BINARY");

    std::unique_ptr<char[]> buffer(new char[block]);
    TupleWalker walker(static_cast<int>(columns.size()), false);
    std::uint64_t written = 0;
    with_database_errors([&] {
        CopyInStream copy(conn, sql);
        copy.put(PGCOPY_HEADER);
        for (;;) {
            // A return of 0 ends the input.
            const std::size_t got = source(buffer.get(), block);
            if (got == 0) {
                break;
            }
            // Capping at block keeps a source that reports more than the buffer holds from sending
            // bytes past it.
            const std::size_t size = std::min(got, block);
            // Each chunk is checked before it is sent, so a malformed chunk aborts the COPY and
            // the server stores no rows of this import.
            walker.walk(reinterpret_cast<const unsigned char*>(buffer.get()), size, nullptr);
            if (walker.failed()) {
                copy.abort(walker.failure());
                throw StreamrailError(ErrorKind::invalid_value, walker.failure());
            }
            copy.put(buffer.get(), size);
            // written counts only the source's bytes, not the header or trailer.
            written += size;
        }
        // Input that ends inside a tuple is refused rather than sent with a trailer.
        if (!walker.at_tuple_boundary()) {
            copy.abort(std::string(messages::TUPLE_TRUNCATED));
            throw StreamrailError(ErrorKind::invalid_value, std::string(messages::TUPLE_TRUNCATED));
        }
        copy.put(PGCOPY_TRAILER);
        copy.finish();
    });
    return written;
}

}  // namespace zelq::streamrail
