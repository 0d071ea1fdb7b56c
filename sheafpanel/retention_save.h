#pragma once

#include "postgresql_connection.h"

#include <string>

// Storing the retention period of a database: no widgets, any one thread at a time.
namespace zelq::sheafpanel {

// What a save did.
struct retention_save_outcome {
    bool stored = false;     // the upsert of the row succeeded (it commits by itself)
    bool installed = false;  // the retention objects were missing and have been installed
    std::string summary;     // ensure_retention_policy()'s text; empty when it was not read
    std::string error;       // the failure's message; empty on full success
};

// The upsert of the single row (months and days written as decimal integers).
std::string retention_upsert_statement(int months, int days);

// On `handle`: installs or repairs the retention objects, upserts (months, days) and reads the
// policy summary. Never throws: a failure before or in the upsert gives stored = false with
// its message; a failure of the summary after a stored upsert gives stored = true with it.
retention_save_outcome save_retention_period(hostlink::PostgreSQLConnection& handle, int months, int days);

}  // namespace zelq::sheafpanel
