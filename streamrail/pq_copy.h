#pragma once

#include "pq_handles.h"
#include "streamrail_error.h"

#include <libpq-fe.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libpq COPY plumbing shared by the readers and writers of streamrail (internal).
namespace zelq::streamrail::detail {

// "COPY <table> (<columns>) FROM STDIN WITH (FORMAT <format>)", names as quoted identifiers.
std::string copy_from_stdin_sql(std::string_view table, const std::vector<std::string>& columns,
                                std::string_view format);

// Runs `sql` on `conn`, expecting PGRES_COMMAND_OK or PGRES_TUPLES_OK; throws database_error.
PgResultPtr exec_checked(PGconn* conn, const std::string& sql);

// Starts the COPY TO STDOUT statement `sql`; throws database_error when it does not start.
void begin_copy_out(PGconn* conn, const std::string& sql);
// After PQgetCopyData reported the end (-1) or a failure (-2): collects the COPY's results and
// throws database_error unless it ended successfully. The connection is idle afterwards.
void end_copy_out(PGconn* conn);
// Reads and drops the rest of a running COPY TO STDOUT and its results, ignoring failures.
void discard_copy_out(PGconn* conn) noexcept;

// Runs the COPY TO STDOUT statement `sql` and hands each block of its data, in arrival order,
// to on_block(const char* data, std::size_t size). libpq returns one CopyData message per
// call, usually one row. Throws database_error when the server refuses or the COPY fails. When
// on_block throws, the rest of the COPY is read and dropped before the exception propagates,
// so the connection is usable again.
template <class OnBlock>
void copy_out(PGconn* conn, const std::string& sql, OnBlock&& on_block) {
    begin_copy_out(conn, sql);
    for (;;) {
        char* raw = nullptr;
        const int size = PQgetCopyData(conn, &raw, 0);
        if (size < 0) {
            break;
        }
        PgBufferPtr block(raw);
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
    // Starts the COPY FROM STDIN statement `sql`; throws database_error.
    CopyInStream(PGconn* conn, const std::string& sql);
    ~CopyInStream();
    CopyInStream(const CopyInStream&) = delete;
    CopyInStream& operator=(const CopyInStream&) = delete;

    // Sends COPY data (any size; split into messages libpq accepts).
    void put(const char* data, std::size_t size);
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    // Ends the COPY and waits for its result; throws database_error when the server refused it.
    void finish();
    // Ends the COPY in failure with `reason`, so the server stores none of its rows.
    void abort(const std::string& reason) noexcept;

private:
    PGconn* conn_;
    bool open_ = true;
};

// One all-or-nothing unit on the caller's autocommit connection: BEGIN ... COMMIT, or a
// savepoint when the caller already holds a transaction block open. Rolled back by the
// destructor unless commit() succeeded; the connection is left as it was found.
class TransactionScope {
public:
    explicit TransactionScope(PGconn* conn);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    void commit();

private:
    PGconn* conn_;
    bool savepoint_ = false;
    bool open_ = true;
};

}  // namespace zelq::streamrail::detail
