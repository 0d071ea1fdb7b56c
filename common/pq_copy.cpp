/*
 * Drives PostgreSQL COPY through libpq in both directions and returns the connection to idle on
 * each path shown. COPY TO STDOUT is started by begin_copy_out, read block by block with
 * next_copy_block, then closed with end_copy_out or discard_copy_out. COPY FROM STDIN is a
 * CopyInStream: its constructor starts the COPY, put sends data, and finish or abort ends it, with
 * the destructor aborting when neither ran. The paths end by reading PQgetResult until it returns
 * null, because libpq accepts no new command before then. abandon_copy ends a COPY that a plain
 * statement entered unasked.
 */
#include "pq_copy.h"

#include <algorithm>

namespace zelq {

namespace {

// Largest COPY message handed to libpq at once (its size argument is an int).
constexpr std::size_t MAX_PUT = std::size_t{1} << 30;

// Frees each pending result until PQgetResult returns null and ignores any errors in them; after
// that libpq takes the next command.
void drain_results(PGconn* conn) noexcept {
    while (PgResultPtr result{PQgetResult(conn)}) {
    }
}

// Collects the results that follow a COPY; throws for the first failed one.
void finish_results(PGconn* conn) {
    // Only the first failed result is kept. The loop still runs to the null result so that every
    // later result is freed and the connection ends idle.
    PgResultPtr failure;
    while (PgResultPtr result{PQgetResult(conn)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN) {
            // The COPY is not over yet; only a broken protocol state gets here.
            abandon_copy(conn, status, "COPY abandoned");
            continue;
        }
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) {
            failure = std::move(result);
        }
    }
    if (failure) {
        throw server_error(conn, failure.get());
    }
    // When no result failed, a connection that broke during the COPY still counts as a failure,
    // and server_error then uses libpq's connection message.
    if (PQstatus(conn) != CONNECTION_OK) {
        throw server_error(conn, nullptr);
    }
}

void drop_copy_data(PGconn* conn) noexcept {
    // Stops on both -1 (end) and -2 (failure). next_copy_block frees each block through reset when
    // the next one is read.
    PgBufferPtr block;
    while (next_copy_block(conn, block) >= 0) {
    }
}

}  // namespace

std::string copy_from_stdin_sql(std::string_view table, const std::vector<std::string>& columns,
                                std::string_view format) {
    std::string sql = "COPY " + quote_identifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i > 0 ? ", " : "") + quote_identifier(columns[i]);
    }
    sql += ") FROM STDIN WITH (FORMAT ";
    sql += format;
    sql += ")";
    return sql;
}

int next_copy_block(PGconn* conn, PgBufferPtr& block) noexcept {
    char* raw = nullptr;
    // The final 0 makes the call block until a whole message or the end arrives. reset hands the
    // new buffer, or null on -1 or -2, to block and frees the old one.
    const int size = PQgetCopyData(conn, &raw, 0);
    block.reset(raw);
    return size;
}

void begin_copy_out(PGconn* conn, const std::string& sql) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    // The error is built while the failed result is still held. The result is then freed and the
    // rest drained, so the connection is idle when the error is thrown.
    if (PQresultStatus(result.get()) != PGRES_COPY_OUT) {
        ServerError error = server_error(conn, result.get());
        result.reset();
        drain_results(conn);
        throw error;
    }
}

void end_copy_out(PGconn* conn) {
    finish_results(conn);
}

void discard_copy_out(PGconn* conn) noexcept {
    drop_copy_data(conn);
    drain_results(conn);
}

void abandon_copy(PGconn* conn, ExecStatusType status, const char* reason) noexcept {
    if (status == PGRES_COPY_IN) {
        PQputCopyEnd(conn, reason);
    } else if (status == PGRES_COPY_OUT) {
        drop_copy_data(conn);
    }
    // A later statement in the same text may enter COPY again. The recursive call ends that COPY
    // and collects everything after it, so the outer loop returns.
    while (PgResultPtr rest{PQgetResult(conn)}) {
        const ExecStatusType next = PQresultStatus(rest.get());
        if (next == PGRES_COPY_IN || next == PGRES_COPY_OUT || next == PGRES_COPY_BOTH) {
            abandon_copy(conn, next, reason);
            return;
        }
    }
}

CopyInStream::CopyInStream(PGconn* conn, const std::string& sql) : conn_(conn) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
        // Cleared so that the destructor does not try to end a COPY that never started.
        open_ = false;
        ServerError error = server_error(conn, result.get());
        result.reset();
        drain_results(conn);
        throw error;
    }
}

CopyInStream::~CopyInStream() {
    if (open_) {
        abort("COPY abandoned by the client");
    }
}

void CopyInStream::put(const char* data, std::size_t size) {
    while (size > 0) {
        // Example: 2.5 GiB goes out as pieces of 1 GiB, 1 GiB and 0.5 GiB, each of which fits
        // libpq's int size argument.
        const std::size_t piece = std::min(size, MAX_PUT);
        // Any return other than 1 is a failure. open_ stays set, so the destructor aborts the
        // COPY.
        if (PQputCopyData(conn_, data, static_cast<int>(piece)) != 1) {
            throw server_error(conn_, nullptr);
        }
        data += piece;
        size -= piece;
    }
}

void CopyInStream::finish() {
    // Cleared first so that a throw below leaves the destructor nothing to abort.
    open_ = false;
    if (PQputCopyEnd(conn_, nullptr) != 1) {
        ServerError error = server_error(conn_, nullptr);
        drain_results(conn_);
        throw error;
    }
    finish_results(conn_);
}

void CopyInStream::abort(const std::string& reason) noexcept {
    open_ = false;
    // A non-null message makes the server fail the COPY, so none of the rows already sent are
    // stored.
    PQputCopyEnd(conn_, reason.c_str());
    drain_results(conn_);
}

void copy_in(PGconn* conn, const std::string& sql, std::string_view data) {
    // If put throws, the destructor of copy aborts the COPY before the exception leaves.
    CopyInStream copy(conn, sql);
    copy.put(data);
    copy.finish();
}

}  // namespace zelq
