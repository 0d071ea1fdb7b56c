#pragma once

#include "test_server.h"

#include <libpq-fe.h>

#include <string>

namespace zelq::streamrail::test {

// Puts a plain table named tsdata, with a `value` column of `value_type`, in place of the
// template's hypertable (renamed away): the real TimescaleDB refuses to change the column type
// of a hypertable that continuous aggregates read.
inline void use_plain_tsdata(PGconn* conn, const std::string& value_type) {
    zelq::testing::exec(conn,
                        "ALTER TABLE tsdata RENAME TO tsdata_hypertable;"
                        "CREATE TABLE tsdata (LIKE tsdata_hypertable INCLUDING DEFAULTS INCLUDING CONSTRAINTS"
                        " INCLUDING INDEXES);"
                        "ALTER TABLE tsdata ALTER COLUMN value TYPE " +
                            value_type);
}

}  // namespace zelq::streamrail::test
