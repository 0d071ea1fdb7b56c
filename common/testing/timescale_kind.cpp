#include "timescale_kind.h"

#include "test_server.h"

namespace zelq::testing {

bool real_timescaledb() {
    static const bool real = [] {
        PgConnPtr conn = connect_to("zelq_template");
        return query_value(conn.get(),
                           "SELECT to_regnamespace('_timescaledb_standin') IS NULL"
                           " AND EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'timescaledb')") == "t";
    }();
    return real;
}

}  // namespace zelq::testing
