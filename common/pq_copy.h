#pragma once

#include "pq_handles.h"
#include "pq_statement.h"

#include <libpq-fe.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// COPY in and out in blocks, part of the statement layer (pq_statement.h). Failures are
// ServerError; the connection is left ready for the next statement on every path.
namespace zelq {

// "COPY <table> (<columns>) FROM STDIN WITH (FORMAT <format>)", names as quoted identifiers.
std::string copy_from_stdin_sql(std::string_view table, const std::vector<std::string>& columns,
                                std::string_view format);

// Starts the COPY TO STDOUT statement `sql`; throws ServerError when it does not start.
void begin_copy_out(PGconn* conn, const std::string& sql);
// After PQgetCopyData reported the end (-1) or a failure (-2): collects the COPY's results and
// throws ServerError unless it ended successfully. The connection is idle afterwards.
void end_copy_out(PGconn* conn);
// Waits for the next block of a running COPY TO STDOUT and hands it to `block`; returns its size,
// or -1 at the end of the data and -2 on a failure (then `block` is empty).
int next_copy_block(PGconn* conn, PgBufferPtr& block) noexcept;
// Reads and drops the rest of a running COPY TO STDOUT and its results, ignoring failures.
void discard_copy_out(PGconn* conn) noexcept;
// Ends a COPY that a plain statement started unasked (`status` is its result's status): data
// going out is dropped, data coming in is refused with `reason`, and every result is collected.
void abandon_copy(PGconn* conn, ExecStatusType status, const char* reason) noexcept;

// Runs the COPY TO STDOUT statement `sql` and hands each block of its data, in arrival order,
// to on_block(const char* data, std::size_t size). libpq returns one CopyData message per
// call, usually one row. Throws ServerError when the server refuses or the COPY fails. When
// on_block throws, the rest of the COPY is read and dropped before the exception propagates,
// so the connection is usable again.
template <class OnBlock>
void copy_out(PGconn* conn, const std::string& sql, OnBlock&& on_block) {
    begin_copy_out(conn, sql);
    for (;;) {
        PgBufferPtr block;
        const int size = next_copy_block(conn, block);
        if (size < 0) {
            break;
        }
        try {
            on_block(static_cast<const char*>(block.get()), static_cast<std::size_t>(size));
        } catch (...) {
            block.reset();
            discard_copy_out(conn);
            throw;
        }
    }
    end_copy_out(conn);
}

// A running COPY FROM STDIN. Ends in failure (the server stores nothing of it) unless
// finish() succeeded.
class CopyInStream {
public:
    // Starts the COPY FROM STDIN statement `sql`; throws ServerError.
    CopyInStream(PGconn* conn, const std::string& sql);
    ~CopyInStream();
    CopyInStream(const CopyInStream&) = delete;
    CopyInStream& operator=(const CopyInStream&) = delete;

    // Sends COPY data (any size; split into messages libpq accepts).
    void put(const char* data, std::size_t size);
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    // Ends the COPY and waits for its result; throws ServerError when the server refused it.
    void finish();
    // Ends the COPY in failure with `reason`, so the server stores none of its rows.
    void abort(const std::string& reason) noexcept;

private:
    PGconn* conn_;
    bool open_ = true;
};

// Runs one COPY ... FROM STDIN statement with `data` as its whole content; throws ServerError.
void copy_in(PGconn* conn, const std::string& sql, std::string_view data);

}  // namespace zelq
