#include "timescale_kind.h"

#include "test_server.h"

#include <stdexcept>
#include <string>

namespace zelq::testing {

bool real_timescaledb() {
    // scripts/devserver comments the template with the kind it was built with; the template itself
    // takes no connections.
    static const bool real = [] {
        const PgConnPtr conn = connect_to("postgres");
        const std::string stamp = query_value(conn.get(),
                                              "SELECT coalesce(max(shobj_description(oid, 'pg_database')), '')"
                                              " FROM pg_database WHERE datname = 'zelq_template'");
        const std::string kind = stamp.substr(stamp.rfind(' ') + 1);
        if (stamp.rfind("zelq template ", 0) != 0 || (kind != "real" && kind != "standin")) {
            throw std::runtime_error("zelq_template carries no stamp of scripts/devserver: \"" + stamp + "\"");
        }
        return kind == "real";
    }();
    return real;
}

}  // namespace zelq::testing
