#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

// Owning wrappers of libpq objects and the one identifier-quoting helper.
namespace zelq {

struct PgConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
struct PgCancelDeleter {
    void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
};
struct PgFreememDeleter {
    void operator()(void* buffer) const { PQfreemem(buffer); }
};

using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;
using PgCancelPtr = std::unique_ptr<PGcancel, PgCancelDeleter>;
using PgBufferPtr = std::unique_ptr<char, PgFreememDeleter>;

// A name written as a quoted identifier: in double quotes, inner quotes doubled, no case folding.
std::string quote_identifier(std::string_view name);

// The SQLSTATE of a failed result, empty when there is none.
std::string sqlstate_of(const PGresult* result);

// The server's error text of a result (trailing newline removed), else the connection's.
std::string error_text(const PGconn* conn, const PGresult* result);

}  // namespace zelq
