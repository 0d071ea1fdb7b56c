#pragma once

#include "postgresql_connection.h"
#include "pq_connect.h"

#include <QString>

namespace zelq::helmframe {

// The monitor's probe, on the calling thread (a background job's): empty when "SELECT 1"
// succeeded on the handle's client connection, else the failure's text ("数据库未连接" without a
// client connection). It takes its turn on the handle's lock like every other statement; with
// `group`, the connection is enrolled in it while the probe runs, so that severing the group
// ends the wait at once (also on a network that went silent).
QString probe_connection(hostlink::PostgreSQLConnection& handle, CancelGroup* group = nullptr);

}  // namespace zelq::helmframe
